#pragma once

namespace tessorin::core {

// "Tessorin v3.1 " and a notice of the year and the maker.
inline constexpr char16_t kVersionText[] = u"Tessorin v3.1 (C) 2026 The Tessorin developers";

}  // namespace tessorin::core
