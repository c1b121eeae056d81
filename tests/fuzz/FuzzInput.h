#pragma once
// A fuzzer's input read as the values a target needs, front to back. Once
// it runs out every value is zero or empty, so a target never reads past
// it and a short input is still a whole case.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), left_(size) {}

    bool Empty() const { return left_ == 0; }

    std::uint8_t Byte()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *data_++;
    }

    // Little-endian, from as many bytes as are left.
    std::uint32_t Word()
    {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<std::uint32_t>(Byte()) << shift;
        return value;
    }

    // A number from 0 to `most`.
    std::uint32_t Below(std::uint32_t most) { return most == 0 ? 0 : Word() % (most + 1); }

    // The next `count` bytes, fewer when the input ends first.
    std::string Bytes(std::size_t count)
    {
        count = std::min(count, left_);
        std::string bytes(reinterpret_cast<const char *>(data_), count);
        data_ += count;
        left_ -= count;
        return bytes;
    }

    // Bytes of a length that the input gives first, up to `most`.
    std::string Text(std::size_t most) { return Bytes(Below(static_cast<std::uint32_t>(most))); }

    std::string Rest() { return Bytes(left_); }

private:
    const std::uint8_t *data_;
    std::size_t left_;
};
