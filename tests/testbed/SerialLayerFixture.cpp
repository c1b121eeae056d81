#include "SerialLayerFixture.h"

#include "ModuleSetup.h"
#include "SerialPortDriver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>

namespace SerialLayerTesting {

using namespace DeviceAccess;

Ft232rDescriptors::Identity Module(const std::string &serialNumber, const std::string &product)
{
    return {0x0403, 0x6001, 0x0600, "FTDI", product, serialNumber};
}

Ft232rDescriptors::Identity OtherVendorsAdapter()
{
    return {0x1546, 0x0503, 0x0600, "u-blox AG", ModuleName, "UBX00001"};
}

std::string TestBlock() { return "0123456789:;<=>?@ABCDEFGHIJKLMNO"; }

std::chrono::microseconds ThreadCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::nanoseconds(now.tv_nsec));
}

void SerialLayer::SetUp()
{
    ResetState();
    UseDriver(&SerialPortDriver::Driver());
    previousReporter_ =
        SetErrorReporter([this](const ErrorReport &report) { reports.push_back(report); });
}

void SerialLayer::CloseIfOpen()
{
    if (DeviceHandle != nullptr)
        CurrentDriver()->close(DeviceHandle);
    DeviceHandle = nullptr;
}

void SerialLayer::TearDown()
{
    CloseIfOpen();
    SetErrorReporter(previousReporter_);
    ResetState();
}

Testbed::EmulatedChip &SerialLayer::Plug(const Ft232rDescriptors::Identity &identity)
{
    chips.push_back(std::make_unique<Testbed::EmulatedChip>(identity));
    chips.back()->PlugIn();
    return *chips.back();
}

DeviceStatus SerialLayer::OpenAsTheWindowDoes(std::uint32_t readTimeoutMs,
                                              std::uint32_t writeTimeoutMs)
{
    return ModuleSetup::OpenAndSetUp(ModuleName, readTimeoutMs, writeTimeoutMs);
}

void PutTestBlock()
{
    const std::string block = TestBlock();
    std::copy(block.begin(), block.end(), SendBuffer);
}

SerialLayer::Exchange SerialLayer::Send()
{
    PutTestBlock();
    std::memset(ReceiveBuffer, 0, BlockSize);
    Exchange exchange;
    exchange.written = WriteFTDeviceBuffer(BlockSize);
    exchange.received = ReadFTDeviceBuffer(BlockSize);
    exchange.answer.assign(reinterpret_cast<const char *>(ReceiveBuffer), exchange.received);
    return exchange;
}

std::string SerialLayer::Reasons() const
{
    std::string all;
    for (const ErrorReport &report : reports)
        all += report.text + " [" + report.reason + "]\n";
    return all;
}

OtherProgram::OtherProgram(const std::string &port, const std::string &name, Hold hold)
{
    int command[2];
    int reply[2];
    if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    const char *const path = port.c_str();
    const char *const comm = name.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls here: the parent has other threads.
        ::prctl(PR_SET_NAME, comm, 0, 0, 0);
        const int fd = ::open(path, O_RDWR | O_NOCTTY);
        if (fd < 0)
            ::_exit(2);
        if (hold == Hold::Flock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            ::_exit(3);
        if (hold == Hold::ExclusiveTty && ::ioctl(fd, TIOCEXCL) != 0)
            ::_exit(4);
        char request = 0;
        do {
            termios settings{};
            ::tcgetattr(fd, &settings);
            if (::write(reply[1], &settings, sizeof settings) != sizeof settings)
                ::_exit(5);
        } while (::read(command[0], &request, 1) == 1);
        ::_exit(0);
    }
    ::close(command[0]);
    ::close(reply[1]);
    command_ = command[1];
    reply_ = reply[0];
    // Its first report says it holds the port.
    termios first{};
    if (::read(reply_, &first, sizeof first) != sizeof first)
        ADD_FAILURE() << "the other program could not open " << port;
}

OtherProgram::~OtherProgram()
{
    ::close(command_);
    ::close(reply_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

termios OtherProgram::Settings()
{
    termios settings{};
    const char request = 's';
    if (::write(command_, &request, 1) != 1 ||
        ::read(reply_, &settings, sizeof settings) != sizeof settings)
        ADD_FAILURE() << "the other program did not answer";
    return settings;
}

} // namespace SerialLayerTesting
