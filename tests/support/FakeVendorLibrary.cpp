#include "FakeVendorLibrary.h"

#include "fake_ftd2xx_paths.h" // written by the build

#include <dlfcn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

FakeVendorLibrary::~FakeVendorLibrary()
{
    if (library_ != nullptr) {
        dlclose(library_);
    }
}

const char *FakeVendorLibrary::FullPath() { return FakeFtd2xxPaths::Full; }

const char *FakeVendorLibrary::WithoutPurgePath() { return FakeFtd2xxPaths::WithoutPurge; }

std::vector<std::pair<std::string, std::string>> FakeVendorLibrary::LackingOneCall()
{
    std::vector<std::pair<std::string, std::string>> variants;
    for (const auto &[call, path] : FakeFtd2xxPaths::LackingOne) {
        variants.emplace_back(call, path);
    }
    return variants;
}

std::string FakeVendorLibrary::HandleText(DriverHandle handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));
    return text;
}

bool FakeVendorLibrary::Attach(const char *path)
{
    library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char *reason = dlerror();
        failure_ = reason ? reason : "stand-in library not loaded";
        return false;
    }
    auto control =
        reinterpret_cast<FakeFtd2xx::ControlCall>(dlsym(library_, FakeFtd2xx::ControlCallName));
    if (control == nullptr) {
        failure_ = std::string(path) + " has no " + FakeFtd2xx::ControlCallName;
        return false;
    }
    control_ = control();
    *control_ = FakeFtd2xx::Control{};
    return true;
}

std::vector<std::string> FakeVendorLibrary::Log() const
{
    const std::uint32_t kept =
        std::min<std::uint32_t>(control_->logLength, FakeFtd2xx::MaxLogLines);
    std::vector<std::string> lines(control_->log, control_->log + kept);
    if (control_->logLength > kept) {
        lines.emplace_back("... " + std::to_string(control_->logLength - kept) + " more calls");
    }
    return lines;
}

void FakeVendorLibrary::ClearLog() { control_->logLength = 0; }
