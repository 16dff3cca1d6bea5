#pragma once
#include <QString>

// The maker's web address and notice line shown by the About box and the
// incompatibility dialog. Each is a setting read from the environment, with a
// neutral default:
//   TAVRIN_MAKER_URL        link target      (default https://example.com/tavrin)
//   TAVRIN_MAKER_LINK_TEXT  link display text (default: the target without its scheme)
//   TAVRIN_MAKER_NOTICE     notice line       (default "Copyright (C) The TavrinUpdate authors")
// A variable that is set but empty counts as unset.
namespace MakerInfo {
QString WebTarget();
QString WebText();
QString NoticeLine();
} // namespace MakerInfo
