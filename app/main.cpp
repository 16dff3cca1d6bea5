/*
 * Hands control to CUpdateApp; what InitInstance returns becomes the exit code.
 */
#include "app/CUpdateApp.h"

int main(int argc, char **argv)
{
    CUpdateApp app(argc, argv);
    return app.InitInstance();
}
