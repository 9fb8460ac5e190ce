// vantrel: the desktop program. It starts with only its notification-area
// icon, watches the browsers, and shows what it found when asked.

#include <cstdio>
#include <cstring>

#include "shell/VantrelApp.h"
#include "vantrel/Config.h"

namespace {

// Also the source of the manual page vantrel(1) (help2man reads it).
constexpr const char* kUsage =
    "Usage: vantrel [Close]\n"
    "\n"
    "Get back the videos, music and Flash files a web browser has stored in its\n"
    "disk cache.\n"
    "\n"
    "Vantrel starts without a window: only its icon shows, in the notification\n"
    "area of the desktop. When a watched browser's last process ends, Vantrel\n"
    "scans that browser's cache and tells what it found; a left click on the\n"
    "icon opens the window with the found files, a preview and Save As. Closing\n"
    "the window only hides it; the icon's menu has Exit. One Vantrel runs per\n"
    "user.\n"
    "\n"
    "With the argument Close, vantrel asks the running Vantrel to exit, as Exit\n"
    "does, and waits for it.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "The options of the Qt toolkit (such as -platform or -display) are taken too.\n"
    "\n"
    "Exit status: 0 on success; with Close, 1 when no Vantrel was running and 2\n"
    "when it could not be closed or its lock could not be checked.\n"
    "\n"
    "Options and last-scan times are kept in\n"
    "$XDG_CONFIG_HOME/Telvorn Software/Vantrel.conf, the preview pages and the\n"
    "files copied out for them in $XDG_CACHE_HOME/Vantrel, and the entry that\n"
    "starts Vantrel with the session (written only for an installed Vantrel) in\n"
    "$XDG_CONFIG_HOME/autostart/Vantrel.desktop ($XDG_CONFIG_HOME is ~/.config\n"
    "and $XDG_CACHE_HOME ~/.cache when not set). vantrel-scan(1) scans a cache\n"
    "without windows.\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything else starts: no display, no lock, no files.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vantrel " VANTREL_VERSION);
            return 0;
        }
    }
    CVantrelApp app(argc, argv);
    if (!app.InitInstance()) return app.ExitInstance();
    return app.Run();
}
