// The test bed guest itself, before any emulated device: what the in-guest
// tests of the serial path take for granted. Runs in the guest only.

#include "InGuest.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::set<std::string> LoadedModules()
{
    std::ifstream modules("/proc/modules");
    std::set<std::string> names;
    std::string line;
    while (std::getline(modules, line))
        names.insert(line.substr(0, line.find(' ')));
    return names;
}

std::set<std::string> Entries(const std::string &folder, const std::string &prefix)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.insert(name);
    }
    return names;
}

TEST(GuestSmoke, LoadsTheUsbIpAndUsbSerialModules)
{
    const std::set<std::string> loaded = LoadedModules();
    for (const char *module : {"vhci_hcd", "usbip_core", "usbcore", "usbserial", "ftdi_sio",
                               "pl2303", "ch341", "cp210x", "9p", "virtio_console"})
        EXPECT_EQ(loaded.count(module), 1U) << module << " is not loaded";
    // The virtual host controller is there for `usbip attach`.
    EXPECT_TRUE(std::filesystem::exists("/sys/devices/platform/vhci_hcd.0/status"));
}

TEST(GuestSmoke, HasABuiltInSerialPortAndNoUsbSerialPortYet)
{
    struct stat node {};
    ASSERT_EQ(::stat("/dev/ttyS0", &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
    // A real 8250 behind it, not just a node: the kernel found a UART there.
    EXPECT_NE(ReadFile("/proc/tty/driver/serial").find("0: uart:16550A"), std::string::npos);
    // The kernel's console is the virtio console, so the port is free.
    EXPECT_NE(ReadFile("/proc/cmdline").find("console=hvc0"), std::string::npos);
    EXPECT_EQ(ReadFile("/proc/cmdline").find("console=ttyS"), std::string::npos);
    EXPECT_TRUE(Entries("/dev", "ttyUSB").empty());
}

TEST(GuestSmoke, HasTheUsbIpTool)
{
    const int status = std::system("usbip version >/dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(GuestSmoke, RunsAsRootOnAReadOnlyHostRootWithWritableScratch)
{
    EXPECT_EQ(::geteuid(), 0U);
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    EXPECT_NE(root.f_flag & ST_RDONLY, 0U);
    const std::string scratch = "/tmp/guest-smoke";
    std::ofstream(scratch) << "written";
    EXPECT_EQ(ReadFile(scratch), "written");
}

TEST(GuestSmoke, HasLoopbackUpAndNoOtherNetwork)
{
    EXPECT_EQ(Entries("/sys/class/net", ""), std::set<std::string>{"lo"});
    // IFF_UP is bit 0 of the interface flags.
    const unsigned long flags = std::stoul(ReadFile("/sys/class/net/lo/flags"), nullptr, 16);
    EXPECT_NE(flags & 1U, 0U);
}

TEST(GuestSmoke, ShowsAWindowOnTheOffscreenPlatform)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QWidget window;
    window.resize(200, 100);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

} // namespace
