// vantrel: the desktop program. It starts with only its notification-area
// icon, watches the browsers, and shows what it found when asked.

#include "shell/VantrelApp.h"

int main(int argc, char** argv) {
    CVantrelApp app(argc, argv);
    if (!app.InitInstance()) return app.ExitInstance();
    return app.Run();
}
