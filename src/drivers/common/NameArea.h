#pragma once
// Names written into a caller's name area, as every listing call of the
// driver table does it.

#include "DriverApi.h"

#include <string_view>

namespace NameArea {

// `name` into `area` of NameAreaSize bytes, zero-terminated; a longer name
// is cut to NameAreaSize - 1 bytes.
void CopyName(std::string_view name, char *area);

} // namespace NameArea
