/*
 * Copies at most NameAreaSize - 1 bytes, which leaves room for the terminating zero.
 */
#include "NameArea.h"

#include <algorithm>
#include <cstring>

namespace NameArea {

void CopyName(std::string_view name, char *area)
{
    const std::size_t length = std::min<std::size_t>(name.size(), NameAreaSize - 1);
    std::memcpy(area, name.data(), length);
    area[length] = '\0';
}

} // namespace NameArea
