// What installing the program puts under its prefix, relative to it.
#pragma once

#include <string>
#include <vector>

namespace vantrel::testing {

inline const std::vector<std::string> kInstalledFiles = {
    "bin/vantrel",
    "share/applications/app.vantrel.desktop",
    "share/doc/vantrel/changelog.gz",
    "share/doc/vantrel/copyright",
    "share/icons/hicolor/128x128/apps/app.vantrel.desktop.png",
    "share/icons/hicolor/256x256/apps/app.vantrel.desktop.png",
    "share/icons/hicolor/48x48/apps/app.vantrel.desktop.png",
    "share/icons/hicolor/scalable/apps/app.vantrel.desktop.svg",
    "share/man/man1/vantrel.1.gz",
    "share/metainfo/app.vantrel.desktop.metainfo.xml",
};

}  // namespace vantrel::testing
