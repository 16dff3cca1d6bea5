#pragma once
#include <QDialog>

class CLinkLabel;
class QLabel;
class QPushButton;

// Tells the user that the package's instrument software does not fit the
// instrument, and where to get the right one.
class CIncompatibleDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CIncompatibleDlg(QWidget *parent = nullptr);

private:
    void CreateControls();
    bool OnInitDialog();
    QRect Dlu(int x, int y, int w, int h) const;

    QPushButton *m_btnOk = nullptr;
    QLabel *m_lblMessage = nullptr;
    CLinkLabel *m_lnkWeb = nullptr;
    QLabel *m_picIcon = nullptr;
    QLabel *m_lblDownload = nullptr;
    QLabel *m_lblFrom = nullptr;
};
