#pragma once
#include <QDialog>
#include <QString>

class CLinkLabel;
class QLabel;
class QPushButton;

// The About box: logo, program name and version, the maker's notice and a
// link to the maker's web site.
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);

    QString Version() const { return m_strVersion; }

private:
    void CreateControls();
    bool OnInitDialog();
    QRect Dlu(int x, int y, int w, int h) const;

    QString m_strVersion;
    QLabel *m_picLogo = nullptr;
    QLabel *m_lblInfo = nullptr;
    QPushButton *m_btnOk = nullptr;
    CLinkLabel *m_lnkWeb = nullptr;
    QLabel *m_lblVisit = nullptr;
};
