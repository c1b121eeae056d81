#pragma once
// The test side of the stand-in for the chip maker's library: finds the
// stand-in the build made, reaches its control block and reads its call log.

#include "fake_ftd2xx.h"

#include "DriverApi.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class FakeVendorLibrary {
public:
    FakeVendorLibrary() = default;
    FakeVendorLibrary(const FakeVendorLibrary &) = delete;
    FakeVendorLibrary &operator=(const FakeVendorLibrary &) = delete;
    ~FakeVendorLibrary();

    // The stand-in with all nine calls.
    static const char *FullPath();
    // The stand-in without the optional FT_Purge.
    static const char *WithoutPurgePath();
    // For each call, a stand-in that lacks just that one: {call name, path}.
    static std::vector<std::pair<std::string, std::string>> LackingOneCall();
    // Where the system search of the real program looks for the library, when
    // that is one file (on Windows: in the system directory), else empty.
    // Under the Windows suite a copy of the stand-in is put there.
    static std::filesystem::path SystemCopyPath();
    // A handle as the stand-in writes it in its log.
    static std::string HandleText(DriverHandle handle);

    // Opens a stand-in, the full one unless told otherwise (it is then the
    // same copy that Load finds), and puts its control block back to the
    // defaults.
    bool Attach(const char *path = FullPath());
    const std::string &Failure() const { return failure_; }

    FakeFtd2xx::Control &Control() { return *control_; }
    std::vector<std::string> Log() const;
    void ClearLog();

private:
    void *library_ = nullptr;
    FakeFtd2xx::Control *control_ = nullptr;
    std::string failure_;
};
