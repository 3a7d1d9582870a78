// The narrow round trip of provider descriptions: down through the system's
// ANSI code page, back through code page 1251 once the library's locale is
// Russian. What the system does lives in platform/os/ansi_code_page.h.
#pragma once

#include "platform/os/ansi_code_page.h"

namespace tessorin::core {

using platform::DecodeCodePage1251;
using platform::EncodeAnsiCodePage;

}  // namespace tessorin::core
