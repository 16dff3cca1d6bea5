#pragma once
#include "controls/Ipv4Fields.h"

#include <QClipboard>
#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;

// The dialog's IPv4 address control: four fields of up to three digits with
// dots between them, drawn as one line edit. Only digits go into a field; a
// third digit or a dot moves on to the next field, Backspace at the start of
// a field and the arrow keys at its ends move between fields, a click into
// an empty address starts at the first field, and a pasted dotted address is
// spread over all four. The text reads the dotted form of
// the fields with blank fields as 0; the range check (0..255) is the data
// exchange's, so that the operator sees what was typed.
class CIPAddressCtrl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit CIPAddressCtrl(QWidget *parent = nullptr);

    QString text() const { return Fields().Dotted(); }
    // Spreads a dotted text over the fields; false (nothing changed) for a
    // text that is not digits and dots in at most four fields.
    bool setText(const QString &text);
    void clear();

    Ipv4Fields Fields() const;
    bool IsBlank() const { return Fields().IsBlank(); }
    QLineEdit *Field(int k) const { return m_fields[std::size_t(k)]; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int IndexOf(QObject *object) const;
    bool HandleKey(int k, QKeyEvent *event);
    void Paste(int k, QClipboard::Mode mode);
    void FocusField(int k, bool selectAll);
    void OnEdited(int k);

    std::array<QLineEdit *, Ipv4Fields::Count> m_fields{};
    std::array<QLabel *, Ipv4Fields::Count - 1> m_dots{};
};
