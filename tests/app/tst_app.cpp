/*
 * Checks the application name that CUpdateApp leaves behind.
 */
#include <QtTest>

#include "CUpdateApp.h"

class TestApp : public QObject
{
    Q_OBJECT
private slots:
    void identity()
    {
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("TavrinUpdate"));
    }
};

int main(int argc, char **argv)
{
    // Built by hand because QTEST_MAIN would create a plain Qt application instead.
    CUpdateApp app(argc, argv);
    TestApp t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_app.moc"
