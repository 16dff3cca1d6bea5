#include "app/CTimeLabel.h"

#include <QPalette>

CTimeLabel::CTimeLabel(QWidget *parent, Clock clock)
    : QLabel(parent)
    , m_estimate(std::move(clock))
{
    // Fixed at construction: button-face background, black text.
    m_crBackground = palette().color(QPalette::Active, QPalette::Button);
    m_crText = Qt::black;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_crBackground);
    pal.setColor(QPalette::WindowText, m_crText);
    setPalette(pal);
    setAutoFillBackground(true);
}

void CTimeLabel::AddProgress(double bytes)
{
    if (m_estimate.AddProgress(bytes))
        ShowText(m_estimate.GetText());
}

void CTimeLabel::Reset()
{
    m_estimate.Reset();
    m_strText.clear();
    setText(QString());
    repaint();
}

void CTimeLabel::ShowText(const QString &text)
{
    if (text == m_strText)
        return;
    m_strText = text;
    setText(text);
    repaint(); // at once: the caller may keep the event loop busy
}
