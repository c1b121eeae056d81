#include "FakeVendorLibrary.h"

#include "VendorLibraryDriver.h"
#include "fake_ftd2xx_paths.h" // written by the build

#include "SharedLibrary.h"
#include "ThisProcess.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

FakeVendorLibrary::~FakeVendorLibrary()
{
    if (library_ != nullptr) {
        SharedLibrary::Close(library_);
    }
}

namespace {

// The stand-ins lie beside the test program: found from there, the path is
// right whatever the system makes of the build's own paths (Wine does not
// see them as the build wrote them).
std::string BesideTheProgram(const char *fileName)
{
    return (ThisProcess::ProgramFolder() / fileName).string();
}

} // namespace

const char *FakeVendorLibrary::FullPath()
{
    // A static local, so the pointer returned by c_str stays good for the rest of the run.
    static const std::string path = BesideTheProgram(FakeFtd2xxPaths::Full);
    return path.c_str();
}

const char *FakeVendorLibrary::WithoutPurgePath()
{
    static const std::string path = BesideTheProgram(FakeFtd2xxPaths::WithoutPurge);
    return path.c_str();
}

std::vector<std::pair<std::string, std::string>> FakeVendorLibrary::LackingOneCall()
{
    std::vector<std::pair<std::string, std::string>> variants;
    for (const auto &[call, fileName] : FakeFtd2xxPaths::LackingOne) {
        variants.emplace_back(call, BesideTheProgram(fileName));
    }
    return variants;
}

std::string FakeVendorLibrary::HandleText(DriverHandle handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));
    return text;
}

std::filesystem::path FakeVendorLibrary::SystemCopyPath()
{
    const std::filesystem::path folder = SharedLibrary::SystemFolder();
    // Joining an empty folder with the file name would give a bare relative name, so the empty
    // path is passed on.
    return folder.empty() ? folder : folder / VendorLibraryDriver::LibraryFileName();
}

bool FakeVendorLibrary::Attach(const char *path)
{
    SharedLibrary::Failure failure;
    library_ = SharedLibrary::Open(path, failure);
    if (library_ == nullptr) {
        failure_ = std::string(path) + " not loaded: " + failure.words;
        return false;
    }
    auto control =
        SharedLibrary::Find<FakeFtd2xx::ControlCall>(library_, FakeFtd2xx::ControlCallName);
    if (control == nullptr) {
        // The library is open here though Attach fails; library_ keeps it for the destructor to
        // close.
        failure_ =
            std::string(path) + " is not the stand-in: it has no " + FakeFtd2xx::ControlCallName;
        return false;
    }
    control_ = control();
    *control_ = FakeFtd2xx::Control{};
    return true;
}

std::vector<std::string> FakeVendorLibrary::Log() const
{
    // logLength may pass MaxLogLines: three calls beyond it give all the kept lines and then "...
    // 3 more calls".
    const std::uint32_t kept =
        std::min<std::uint32_t>(control_->logLength, FakeFtd2xx::MaxLogLines);
    std::vector<std::string> lines(control_->log, control_->log + kept);
    if (control_->logLength > kept) {
        lines.emplace_back("... " + std::to_string(control_->logLength - kept) + " more calls");
    }
    return lines;
}

void FakeVendorLibrary::ClearLog() { control_->logLength = 0; }
