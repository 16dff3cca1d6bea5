/*
 * Drives a link label with simulated mouse input and checks its colours, its opening of targets,
 * its error reports and how it sizes itself. init builds a new window and label before every test
 * function and data row, and cleanup destroys them. The label's opener and error reporter are
 * replaced by lambdas that record into m_opened and m_reports, so a click launches nothing and its
 * outcome can be read back. Individual tests swap in their own opener to force a failure or to see
 * whether it was asked at all.
 */
#include <QtTest>

#include <QMessageBox>
#include <QTemporaryFile>

#include "controls/CLinkLabel.h"

namespace {

// Matches the colour exactly, so blended pixels at glyph edges are not counted, only fully covered
// ones.
int CountColor(const QImage &img, const QColor &color)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixelColor(x, y).rgb() == color.rgb();
    return n;
}

// Longest horizontal run of one colour: the underline spans the whole text.
int LongestRun(const QImage &img, const QColor &color)
{
    int best = 0;
    for (int y = 0; y < img.height(); ++y) {
        // Starts again on each row, so a run cannot continue from the end of one row into the
        // next.
        int run = 0;
        for (int x = 0; x < img.width(); ++x) {
            run = img.pixelColor(x, y).rgb() == color.rgb() ? run + 1 : 0;
            best = qMax(best, run);
        }
    }
    return best;
}

} // namespace

class TestLinkLabel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void coloursFollowHoverAndVisit();
    void failedClickReportsAndClearsVisited();
    void openTarget_data();
    void openTarget();
    void errorTexts_data();
    void errorTexts();
    void failureShowsWarningBox();
    void fitToText_data();
    void fitToText();
    void tooltipAndCursor();

private:
    // Renders the label afresh, so the image shows its present state even if a repaint is still
    // pending.
    QImage Shot() const { return m_label->grab().toImage(); }

    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child; dangling between cleanup and the next init.
    CLinkLabel *m_label = nullptr;
    // Addresses passed to the opener, in order; stays empty if the label rejects a target itself.
    QList<QUrl> m_opened;
    QStringList m_reports;
};

void TestLinkLabel::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->setFixedSize(400, 120);
    m_label = new CLinkLabel(m_window.get());
    QFont f = m_label->font();
    // Large bold strokes contain plenty of fully covered pixels, which the exact colour counts
    // need.
    f.setPixelSize(28);
    f.setBold(true);
    m_label->setFont(f);
    m_label->setGeometry(20, 20, 360, 60);
    m_label->setText(QStringLiteral("example.com/tavrin"));
    // Comes after font, geometry and text, because it shrinks the label to its text (see
    // fitToText). The underline checks rely on that fit. It would also fill in the text if that
    // were still empty.
    m_label->SetTarget(QStringLiteral("https://example.com/tavrin"));
    m_label->SetUnderlined(true);
    m_opened.clear();
    m_reports.clear();
    // Returning true stands for a successful launch.
    m_label->SetOpener([this](const QUrl &url) {
        m_opened << url;
        return true;
    });
    m_label->SetErrorReporter([this](const QString &text) { m_reports << text; });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The label starts within 20..379 by 20..79, so this point lies outside it. A pointer left
    // over the link would start the test in the hover colour.
    QTest::mouseMove(m_window.get(), QPoint(390, 110)); // pointer away from the link
}

void TestLinkLabel::cleanup()
{
    // Deletes the label along with the window, and with it any lambda that a test has installed.
    m_window.reset();
}

void TestLinkLabel::coloursFollowHoverAndVisit()
{
    const QColor hover = m_label->palette().color(QPalette::Highlight);
    // If two of these colours were equal, the counts below could not tell the states apart.
    QVERIFY(hover != CLinkLabel::kNormalColor && hover != CLinkLabel::kVisitedColor);
    const QPoint inside = m_label->rect().center();

    // Blue and underlined before anything happens.
    QImage img = Shot();
    QVERIFY(CountColor(img, CLinkLabel::kNormalColor) > 200);
    // The label is as wide as its text, so an underline reaches across it, give or take 2 pixels.
    QVERIFY(LongestRun(img, CLinkLabel::kNormalColor) >= m_label->width() - 2);
    QCOMPARE(CountColor(img, hover), 0);

    // The highlight colour while the pointer is over it.
    QTest::mouseMove(m_label, inside);
    // Hover changes arrive through the event loop, so they are awaited rather than checked at
    // once.
    QTRY_VERIFY(m_label->IsHovered());
    img = Shot();
    QVERIFY(CountColor(img, hover) > 200);
    QCOMPARE(CountColor(img, CLinkLabel::kNormalColor), 0);

    // Back to blue when it leaves.
    QTest::mouseMove(m_window.get(), QPoint(390, 110));
    QTRY_VERIFY(!m_label->IsHovered());
    img = Shot();
    QVERIFY(CountColor(img, CLinkLabel::kNormalColor) > 200);
    QCOMPARE(CountColor(img, hover), 0);

    // A successful click opens the target and turns the link purple.
    QTest::mouseClick(m_label, Qt::LeftButton, {}, inside);
    QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/tavrin"))});
    QVERIFY(m_reports.isEmpty());
    QVERIFY(m_label->IsVisited());
    // The pointer has to leave first, since hovering has a colour of its own.
    QTest::mouseMove(m_window.get(), QPoint(390, 110));
    QTRY_VERIFY(!m_label->IsHovered());
    img = Shot();
    QVERIFY(CountColor(img, CLinkLabel::kVisitedColor) > 200);
    QVERIFY(LongestRun(img, CLinkLabel::kVisitedColor) >= m_label->width() - 2);
    QCOMPARE(CountColor(img, CLinkLabel::kNormalColor), 0);
}

void TestLinkLabel::failedClickReportsAndClearsVisited()
{
    // Set beforehand so that the clearing by the failed click can be seen.
    m_label->MarkVisited(true);
    m_label->SetOpener([this](const QUrl &url) {
        m_opened << url;
        return false; // no handler for the address
    });
    QSignalSpy opened(m_label, &CLinkLabel::Opened);
    QTest::mouseClick(m_label, Qt::LeftButton, {}, m_label->rect().center());
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_reports, QStringList{QStringLiteral(
                            "Unable to open hyperlink:\n\nThere is no application associated\n"
                            "with the given address.")});
    QVERIFY(!m_label->IsVisited());
    // The signal is emitted for a failure too and carries the result.
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).value<CLinkLabel::OpenResult>(), CLinkLabel::OpenNoHandler);

    // A press that is released outside the label is no click.
    QTest::mousePress(m_label, Qt::LeftButton, {}, m_label->rect().center());
    // The negative point is relative to the label, so it lies beyond its top left corner.
    QTest::mouseRelease(m_label, Qt::LeftButton, {}, QPoint(-5, -5));
    QCOMPARE(m_opened.size(), 1);
}

void TestLinkLabel::openTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("handlerSucceeds");
    QTest::addColumn<int>("expected");
    // False means that the label must settle the result itself, without calling the opener.
    QTest::addColumn<bool>("handlerAsked");

    QTest::newRow("web address") << "https://example.com/tavrin" << true << int(CLinkLabel::OpenOk) << true;
    QTest::newRow("no handler") << "https://example.com/tavrin" << false << int(CLinkLabel::OpenNoHandler) << true;
    // An address without a scheme is accepted and reaches the opener.
    QTest::newRow("bare host") << "example.com" << true << int(CLinkLabel::OpenOk) << true;
    QTest::newRow("empty") << "" << true << int(CLinkLabel::OpenNoTarget) << false;
    // Blanks alone count as no target, just like an empty string.
    QTest::newRow("blanks") << "   " << true << int(CLinkLabel::OpenNoTarget) << false;
    QTest::newRow("missing file") << "/nonexistent-dir/page.htm" << true << int(CLinkLabel::OpenFileNotFound) << false;
    QTest::newRow("bad host") << "http://exa mple.com" << true << int(CLinkLabel::OpenInvalidAddress) << false;
    QTest::newRow("bad address") << "http://[::1" << true << int(CLinkLabel::OpenInvalidAddress) << false;
    QTest::newRow("no host") << "https://" << true << int(CLinkLabel::OpenInvalidAddress) << false;
}

void TestLinkLabel::openTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, handlerSucceeds);
    QFETCH(int, expected);
    QFETCH(bool, handlerAsked);
    bool asked = false;
    // Captures locals by reference, so it must not run after this function returns; cleanup
    // destroys the label right afterwards.
    m_label->SetOpener([&](const QUrl &) {
        asked = true;
        return handlerSucceeds;
    });
    QCOMPARE(int(m_label->OpenTarget(target)), expected);
    QCOMPARE(asked, handlerAsked);
}

void TestLinkLabel::errorTexts_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    const QString head = QStringLiteral("Unable to open hyperlink:\n\n");
    QTest::newRow("no target") << int(CLinkLabel::OpenNoTarget) << head + "The hyperlink has no target.";
    QTest::newRow("invalid") << int(CLinkLabel::OpenInvalidAddress) << head + "The address is not valid.";
    QTest::newRow("file") << int(CLinkLabel::OpenFileNotFound) << head + "The specified file was not found.";
    // 77 matches none of the named results, so the text has to carry the number itself.
    QTest::newRow("unknown") << 77 << head + "Unknown Error (77) occurred.";
    QTest::newRow("success") << int(CLinkLabel::OpenOk) << QString();
}

void TestLinkLabel::errorTexts()
{
    QFETCH(int, result);
    QFETCH(QString, text);
    QCOMPARE(CLinkLabel::OpenErrorText(static_cast<CLinkLabel::OpenResult>(result)), text);
}

void TestLinkLabel::failureShowsWarningBox()
{
    // Without an injected reporter the real message box comes up.
    m_label->SetErrorReporter(nullptr);
    m_label->SetOpener([](const QUrl &) { return false; });
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer poll;
    // The click below does not return while the modal box is open. The timer fires inside the
    // box's own event loop, copies what it shows and accepts it, which lets the click finish. If
    // no box appears, title and icon keep their initial values and the comparisons fail instead of
    // hanging.
    connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->accept();
        }
    });
    // Must run before the click, as nothing after the click executes until the box is closed.
    poll.start(10);
    QTest::mouseClick(m_label, Qt::LeftButton, {}, m_label->rect().center());
    poll.stop();
    QCOMPARE(title, QStringLiteral("TavrinUpdate"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(text, CLinkLabel::OpenErrorText(CLinkLabel::OpenNoHandler));
}

void TestLinkLabel::fitToText_data()
{
    QTest::addColumn<int>("alignment");
    QTest::newRow("left, top") << int(Qt::AlignLeft | Qt::AlignTop);
    QTest::newRow("centre, top") << int(Qt::AlignHCenter | Qt::AlignTop);
    QTest::newRow("right, top") << int(Qt::AlignRight | Qt::AlignTop);
    QTest::newRow("left, middle") << int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("centre, middle") << int(Qt::AlignCenter);
}

// The edge or centre named by the alignment must stay in place while the label shrinks. When
// centred, equal amounts come off both sides, so an odd surplus leaves one pixel: for a text 190
// wide, 301 - 190 = 111, 55 go from each side, and the label ends up 191 wide, 111 % 2 = 1 more
// than the text.
void TestLinkLabel::fitToText()
{
    QFETCH(int, alignment);
    const Qt::Alignment align(alignment);
    const QRect before(31, 20, 301, 61);
    QFont f = m_label->font();
    f.setPixelSize(14);
    m_label->setFont(f);
    m_label->setAlignment(align);
    m_label->setGeometry(before);
    m_label->SetTarget(QStringLiteral("https://example.com/other"));
    const QSize text = m_label->fontMetrics().size(0, m_label->text());
    const QRect after = m_label->geometry();

    // The checks below only make sense if there is something to shrink in both directions.
    QVERIFY(text.width() < before.width() && text.height() < before.height());
    QCOMPARE(after.width() - text.width(), align & Qt::AlignHCenter ? (before.width() - text.width()) % 2 : 0);
    QCOMPARE(after.height() - text.height(), align & Qt::AlignVCenter ? (before.height() - text.height()) % 2 : 0);
    if (align & Qt::AlignHCenter)
        QVERIFY(qAbs(after.center().x() - before.center().x()) <= 1);
    else if (align & Qt::AlignRight)
        QCOMPARE(after.right(), before.right());
    else
        QCOMPARE(after.left(), before.left());
    if (align & Qt::AlignVCenter)
        QVERIFY(qAbs(after.center().y() - before.center().y()) <= 1);
    else
        QCOMPARE(after.top(), before.top());

    // Switched off, the window keeps its size.
    m_label->SetFitToText(false);
    // The fit above has changed the geometry, so it is set back before the next target.
    m_label->setGeometry(before);
    m_label->SetTarget(QStringLiteral("https://example.com/"));
    QCOMPARE(m_label->geometry(), before);
}

void TestLinkLabel::tooltipAndCursor()
{
    QCOMPARE(m_label->toolTip(), QStringLiteral("https://example.com/tavrin"));
    QCOMPARE(m_label->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(m_label->font().underline());
    m_label->SetUnderlined(false);
    QVERIFY(!m_label->font().underline());
    // Without the underline, the longest run is a stroke within a glyph, far shorter than the
    // text.
    QCOMPARE(LongestRun(Shot(), CLinkLabel::kNormalColor) < m_label->width() / 2, true);

    // An empty label takes the target as its text.
    CLinkLabel bare(m_window.get());
    bare.SetTarget(QStringLiteral("https://example.com/x"));
    QCOMPARE(bare.text(), QStringLiteral("https://example.com/x"));
}

QTEST_MAIN(TestLinkLabel)
#include "tst_linklabel.moc"
