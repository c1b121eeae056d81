// The serial-port driver against fake USB serial adapters (umockdev): what it
// lists, what it opens, the line settings the port ends up with as read from
// the module's end, transfers and their time-outs, and a module that goes
// away, is in use or may not be opened.

#include "drivers/SerialPortDriver.h"
#include "DeviceAccess.h"
#include "ModuleSetup.h"
#include "drivers/SerialLinkCodes.h"
#include "drivers/UsbSerialPorts.h"
#include "support/MockSerialBus.h"
#include "u_main.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include <fcntl.h>
#include <linux/serial.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using MockSerial::MockModule;
using MockSerial::MockSerialBus;

namespace {

// The tests call through the table's function pointers, the same table SerialPortLayerTest gives
// to DeviceAccess. The driver lives as long as the test program, so a handle or a reason left by
// one test would still be there for the next; the fixture's TearDown closes what stayed open.
const DriverTable &driver = SerialPortDriver::Driver();
// The product string that Open() looks for by default. An adapter added without a product of its
// own must carry this same string, or the tests that call AddAdapter() and then Open() would find
// no module.
constexpr const char *ModuleDescription = "uniwersalny modul usb";
// How long a test waits for what is sure to come, on however busy a machine:
// only a failure waits it out.
constexpr std::chrono::seconds ComesWithin{10};
// Time-outs for exchanges whose answer is sure to come, which a busy machine
// cannot run out and a full answer never waits for.
constexpr std::uint32_t GenerousTimeoutMs = 10000;

// The bytes run from 0x30 to 0x4f, '0' to 'O', and no two are alike, so a lost, doubled or swapped
// byte shows when blocks are compared. The block also holds no zero and neither of the
// flow-control characters 0x11 and 0x13.
std::vector<std::uint8_t> TestBlock()
{
    std::vector<std::uint8_t> block(32);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(0x30 + i);
    return block;
}

// A null reason becomes an empty text, so it can be compared and streamed into a failure message.
// A test that must tell "no reason" from an empty one asks lastFailureReason() itself. Read the
// reason before the next driver call, since each call starts its own afresh.
std::string Reason()
{
    const char *reason = driver.lastFailureReason();
    return reason != nullptr ? reason : "";
}

// The steady clock does not jump when the system's time is set, so a limit in a test measures
// waiting and nothing else.
double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Counts the processor time of the calling thread alone, so helper threads that poll beside it do
// not add to it. Both readings of a pair must come from the same thread. A call that sleeps until
// data comes costs next to nothing here, while one that spins shows.
double ThreadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The settings a program that had the port before us would notice changed.
void ExpectSameLine(const MockSerial::LineSettings &got, const MockSerial::LineSettings &expected)
{
    // The checks go on after a mismatch, so one run names every setting that was not given back,
    // not just the first.
    EXPECT_EQ(got.iflag, expected.iflag);
    EXPECT_EQ(got.oflag, expected.oflag);
    EXPECT_EQ(got.cflag, expected.cflag);
    EXPECT_EQ(got.lflag, expected.lflag);
    EXPECT_EQ(got.inputSpeed, expected.inputSpeed);
    EXPECT_EQ(got.outputSpeed, expected.outputSpeed);
    // Copied into vectors so that a mismatch prints the control characters themselves. sizeof
    // stands for the number of entries, which holds only while an entry is one byte wide.
    EXPECT_EQ(std::vector<std::uint8_t>(got.cc, got.cc + sizeof got.cc),
              std::vector<std::uint8_t>(expected.cc, expected.cc + sizeof expected.cc));
}

// A line as a terminal program leaves it: cooked, echoing, at 9600 baud.
MockSerial::LineSettings CookedLine(MockSerial::LineSettings line)
{
    // The line comes in by value, so the caller's copy stays as it was. Flags are added to what
    // the port already has, which keeps the result one that the port can hold and give back
    // unchanged.
    line.iflag |= ICRNL | IXON;
    line.oflag |= OPOST;
    line.lflag |= ICANON | ECHO | ISIG;
    // The speed code is a number spread over the CBAUD bits, not a set of flags. The old code must
    // be cleared first, or the two codes would mix into a third speed.
    line.cflag = (line.cflag & ~static_cast<std::uint32_t>(CBAUD)) | B9600;
    // The speeds as numbers must agree with the B9600 code above, since ExpectSameLine compares
    // both forms.
    line.inputSpeed = line.outputSpeed = 9600;
    return line;
}

// Another program with the port open, in a process of its own: `sleep`
// with the port as its standard input, or `flock` holding a lock on it.
// Started without the mock's preload, as any program beside the tool.
class OtherProgram {
public:
    // Reader has the port open without a lock, so it can be noticed only by its open file; Locker
    // holds an exclusive lock as well. Together they cover both ways a port can be taken.
    enum Kind { Reader, Locker };

    // Starts the program but does not wait for it to reach the port: call WaitUntilItHas before
    // relying on that. If the start fails, pid_ stays -1, WaitUntilItHas returns false and Stop
    // does nothing.
    OtherProgram(const std::string &port, Kind kind)
    {
        // Reader gets the port as standard input through the file action below, so its arguments
        // do not name it. flock opens the port itself, and --close keeps the descriptor from its
        // sleep child, so flock is the one process that has the port and the one a reason should
        // name. The 30 seconds bound how long either lives if nobody stops it.
        std::vector<std::string> arguments =
            kind == Reader
                ? std::vector<std::string>{"sleep", "30"}
                : std::vector<std::string>{"flock", "--exclusive", "--close", port, "sleep", "30"};
        // argv holds bare pointers into the strings of arguments, so that vector must stay alive
        // and unchanged until posix_spawnp returns. The list ends with a null pointer, as exec
        // requires.
        std::vector<char *> argv;
        argv.reserve(arguments.size() + 1);
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Eleven is the length of "LD_PRELOAD=", so that one variable is dropped and the rest are
        // passed on. Without the preload the child does not see the mock's device names, which is
        // why callers give it PtyPath() and not the /dev/ttyUSB name.
        std::vector<std::string> environment;
        for (char **variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0)
                environment.emplace_back(*variable);
        // The pointers are taken only once environment is complete. Had they been taken while it
        // grew, a reallocation would have moved the strings and left the earlier pointers
        // dangling.
        std::vector<char *> envp;
        envp.reserve(environment.size() + 1);
        for (std::string &variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        // The child opens the port as descriptor 0 before the program runs, so this process never
        // has it open itself. O_NOCTTY keeps the port from becoming the child's controlling
        // terminal.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (kind == Reader)
            posix_spawn_file_actions_addopen(&actions, 0, port.c_str(), O_RDWR | O_NOCTTY, 0);
        // A group of its own, so that stopping it stops flock's child too.
        posix_spawnattr_t attributes;
        // Group 0 means a new group whose number is the child's own process number. Stop relies on
        // that when it signals -pid_.
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // posix_spawnp returns the error number itself and leaves errno out of it. After a failure
        // the value of pid_ is unspecified, so it is set to -1 below before anything can signal
        // it.
        const int result =
            posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0)
            pid_ = -1;
    }
    ~OtherProgram() { Stop(); }
    // A copy would hold the same process number, and the second destructor would signal and wait
    // for a process already gone, or for another that had since been given its number.
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    int Pid() const { return pid_; }
    // Until the program shows the port among its open files.
    bool WaitUntilItHas(const std::string &port) const
    {
        // The port is recognised by its device number, not by its path, as two paths can lead to
        // one device. A program that did not start, or a port that is not there, fails at once
        // instead of waiting out the limit.
        struct stat wanted {};
        if (pid_ < 0 || ::stat(port.c_str(), &wanted) != 0)
            return false;
        const auto giveUp = std::chrono::steady_clock::now() + ComesWithin;
        while (std::chrono::steady_clock::now() < giveUp) {
            // Looking at the first eight descriptors is enough for these two programs: sleep has
            // the port at 0, and flock opens it soon after starting, so it gets a low number.
            for (int fd = 0; fd < 8; ++fd) {
                struct stat open {};
                const std::string link =
                    "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
                // stat follows the /proc link to the open file itself. st_rdev means something for
                // device files only, hence the check for a character device before the numbers are
                // compared. A descriptor that is not open makes stat fail and is passed over.
                if (::stat(link.c_str(), &open) == 0 && S_ISCHR(open.st_mode) &&
                    open.st_rdev == wanted.st_rdev)
                    return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Kills the whole group, so flock's sleep goes too, then waits, so that by the time it returns
    // the process has ended and its files and locks are released. A test may therefore open the
    // port right afterwards. Setting pid_ to -1 makes the destructor's second call do nothing.
    void Stop()
    {
        // The guard matters because of the minus sign in the kill below: with pid_ at -1 the
        // signal would go to process 1, and with 0 to this test's own group.
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// --- Pure helpers ----------------------------------------------------------------

TEST(DataCharacteristicsFor, MapsTheChipsCodesAndRefusesOthers)
{
    // All the termios bits that data bits, stop bits and parity take up between them. The mask of
    // a change must name the whole set, so that bits left by an earlier format are cleared as well
    // as the new ones set.
    constexpr std::uint32_t Format = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
    // Stop code 2 means two stop bits. Parity 1 is odd, 2 even, 3 mark and 4 space; the last two
    // are CMSPAR with and without PARODD. A case with nullopt is a code that must be refused, not
    // rounded to a near one.
    const struct {
        std::uint8_t bits, stop, parity;
        std::optional<std::uint32_t> cflag;
    } cases[] = {
        {8, 0, 0, CS8},
        {7, 2, 1, CS7 | CSTOPB | PARENB | PARODD},
        {8, 0, 2, CS8 | PARENB},
        {8, 0, 3, CS8 | PARENB | CMSPAR | PARODD},
        {8, 0, 4, CS8 | PARENB | CMSPAR},
        {6, 0, 0, std::nullopt},
        {9, 0, 0, std::nullopt},
        {8, 1, 0, std::nullopt},
        {8, 0, 5, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = SerialLinkCodes::DataCharacteristicsFor(c.bits, c.stop, c.parity);
        SCOPED_TRACE(testing::Message()
                     << int(c.bits) << "/" << int(c.stop) << "/" << int(c.parity));
        // A refused code must give no value at all. The check is fatal, so the fields are compared
        // only when the presence of a value is as expected.
        ASSERT_EQ(got.has_value(), c.cflag.has_value());
        if (got) {
            EXPECT_EQ(got->control.bits, *c.cflag);
            // The mask is the whole format even when few bits are set. For 8/0/0, applying the
            // change to CLOCAL | CREAD | CS5 | PARENB gives CLOCAL | CREAD | CS8: the five data
            // bits and the parity go, and the two bits outside the mask stay.
            EXPECT_EQ(got->control.mask, Format);
            // An empty mask means the change leaves the input flags alone.
            EXPECT_EQ(got->input.mask, 0u);
            // Bits outside the format survive the change.
            EXPECT_EQ(got->control.AppliedTo(CLOCAL | CREAD | CS5 | PARENB),
                      CLOCAL | CREAD | *c.cflag);
        }
    }
}

TEST(FlowControlFor, MapsTheChipsCodesAndRefusesOthers)
{
    using SerialLinkCodes::Handshake;
    // Each code stands for one handshake and is looked up as a whole value, so the codes are not
    // flags that may be joined.
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0000), Handshake::None);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0100), Handshake::RtsCts);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0200), Handshake::DtrDsr);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0400), Handshake::XonXoff);
    // 0x0300 has the bits of both RTS/CTS and DTR/DSR. It must be refused rather than read as
    // either of them.
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0300), std::nullopt);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0001), std::nullopt);
    // FlowControlFor knows this code, so the refusal comes one step later, where a handshake is
    // turned into port settings. Callers must check both results. 0x11 and 0x13 are the usual XON
    // and XOFF characters.
    EXPECT_EQ(SerialLinkCodes::HandshakeChange(Handshake::DtrDsr, 0x11, 0x13), std::nullopt)
        << "the kernel's tty has no DTR/DSR handshake";
}

TEST(PortNameBefore, OrdersByNameWithTheNumberAsANumber)
{
    // As plain text "ttyUSB10" would come before "ttyUSB2", because '1' sorts before '2'; here 2
    // is less than 10. The name without its number decides first, so ttyACM9 precedes ttyUSB0, and
    // a name with no number precedes the same name with one. Equal names give false, as a strict
    // order for sorting must.
    const struct {
        const char *left, *right;
        bool before;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB1", true},   {"/dev/ttyUSB2", "/dev/ttyUSB10", true},
        {"/dev/ttyUSB10", "/dev/ttyUSB2", false}, {"/dev/ttyACM9", "/dev/ttyUSB0", true},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", false},  {"/dev/ttyUSB", "/dev/ttyUSB0", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UsbSerialPorts::PortNameBefore(c.left, c.right), c.before)
            << c.left << " before " << c.right;
}

// --- Against fake adapters -----------------------------------------------------------

class SerialPortDriverTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test goes on to list or
    // open the ports of the machine it runs on.
    void SetUp() override
    {
        ASSERT_TRUE(bus.InMockEnvironment())
            << "not inside the umockdev preload: run under umockdev-wrapper or with "
               "LD_PRELOAD=libumockdev-preload.so.0, or the test sees the real machine";
    }

    // Runs before the fixture's members are destroyed, so the ports are closed while the bus still
    // exists. The results go unchecked: this is clean-up after a test that may already have
    // failed, and a test that cares about the result uses Close.
    void TearDown() override
    {
        for (DriverHandle handle : opened)
            driver.close(handle);
    }

    // Records a failed open and returns a null handle instead of stopping, so the test goes on and
    // its later calls fail as well. A handle that was opened is kept in opened for TearDown.
    DriverHandle Open(const char *description = ModuleDescription)
    {
        DriverHandle handle = nullptr;
        const DeviceStatus status =
            driver.openEx(const_cast<char *>(description), ListFlags::ByDescription, &handle);
        EXPECT_EQ(status, Status::Ok) << Reason();
        if (status == Status::Ok)
            opened.push_back(handle);
        return handle;
    }

    // Whatever it returns; a handle it opens is closed at the end all the
    // same, so the port never outlives the bus it lives on.
    DeviceStatus TryOpen(const char *text, std::uint32_t flags = ListFlags::ByDescription)
    {
        // Unlike Open, this expects nothing of the status. The handle itself is not returned; a
        // test that needs it takes opened.back() after an Ok.
        DriverHandle handle = nullptr;
        const DeviceStatus status = driver.openEx(const_cast<char *>(text), flags, &handle);
        if (status == Status::Ok)
            opened.push_back(handle);
        return status;
    }

    // Takes the handle out of opened as well, so that TearDown does not close it a second time.
    // Close a handle from Open through this and not through driver.close, except where the close
    // itself is under test.
    void Close(DriverHandle handle)
    {
        EXPECT_EQ(driver.close(handle), Status::Ok);
        opened.erase(std::remove(opened.begin(), opened.end(), handle), opened.end());
    }

    // The settings the window makes after opening.
    static void Configure(DriverHandle handle)
    {
        // Leaves the line at 8 data bits, no parity, one stop bit and no flow control, both
        // time-outs at 100 ms and the speed at 3000000 / 12 = 250000 baud. Several tests below
        // take their limits from those 100 ms, such as the lower bound of 95 ms for a silent read.
        EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 0, 0), Status::Ok) << Reason();
        EXPECT_EQ(driver.setFlowControl(handle, 0, 0x11, 0x13), Status::Ok) << Reason();
        EXPECT_EQ(driver.setTimeouts(handle, 100, 100), Status::Ok);
        EXPECT_EQ(driver.setDivisor(handle, 12), Status::Ok) << Reason();
    }

    static std::uint32_t Count()
    {
        // Starts at a number no test expects, so a call that answers Ok without writing the count
        // does not pass for "no modules".
        std::uint32_t count = 12345;
        EXPECT_EQ(driver.listDevices(&count, nullptr, ListFlags::NumberOnly), Status::Ok);
        return count;
    }

    // Reads one name as a caller of the table does, and leaves name untouched when the driver
    // refuses. which is the flag that chooses between description and serial number.
    static DeviceStatus ListName(std::uint32_t index, std::uint32_t which, std::string &name)
    {
        char area[NameAreaSize];
        // Filled with a byte other than zero, so that the terminating zero has to come from the
        // driver. If it is missing, strnlen stops at the end of the area and the name comes out
        // too long instead of being read past it.
        std::memset(area, 0x7e, sizeof(area));
        // The first argument carries the index itself in the pointer's value, not the address of
        // an index. Index 0 is therefore a null pointer, which the driver must take as valid for
        // ByIndex.
        const DeviceStatus status =
            driver.listDevices(reinterpret_cast<void *>(static_cast<std::uintptr_t>(index)), area,
                               ListFlags::ByIndex | which);
        if (status == Status::Ok)
            name.assign(area, strnlen(area, sizeof(area)));
        return status;
    }

    // Takes the bytes by value, so the driver gets a buffer it may write to. It checks the status
    // only and returns the driver's count, since what should have moved differs from test to test;
    // 999 shows up if the count was never set.
    static std::uint32_t Write(DriverHandle handle, std::vector<std::uint8_t> bytes,
                               DeviceStatus expected = Status::Ok)
    {
        std::uint32_t written = 999;
        EXPECT_EQ(driver.write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                               &written),
                  expected)
            << Reason();
        return written;
    }

    MockSerialBus bus;
    // Handles that TearDown still has to close. Open and TryOpen add to it, Close removes from it.
    std::vector<DriverHandle> opened;
};

// --- Listing ---

struct BusCase {
    const char *name;
    // Run inside the test body on that test's own bus. The bus does not exist yet when the cases
    // are registered, so a case can carry only the steps for building it.
    std::function<void(MockSerialBus &)> build;
    std::uint32_t modules;
};

// gtest finds this by the type of its argument and prints the name in reports; without it the case
// would be shown as raw bytes.
void PrintTo(const BusCase &c, std::ostream *out) { *out << c.name; }

class CountTest : public SerialPortDriverTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(CountTest, CountsOnlyTheChipMakersUsbPorts)
{
    GetParam().build(bus);
    EXPECT_EQ(Count(), GetParam().modules);
}

// The last function makes each case's name part of the test's name, which gtest allows only when
// the names differ and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Buses, CountTest,
    ::testing::Values(BusCase{"NoModule", [](MockSerialBus &) {}, 0},
                      BusCase{"OneModule", [](MockSerialBus &b) { b.AddAdapter(); }, 1},
                      BusCase{"TwoModules",
                              [](MockSerialBus &b) {
                                  b.AddAdapter();
                                  // A second adapter needs a tty name of its own, as the first
                                  // already has the default, ttyUSB0.
                                  b.AddAdapter({.tty = "ttyUSB1", .serialNumber = "UMU00002"});
                              },
                              2},
                      BusCase{"OtherMakersAdapterAndBuiltInPortDoNotCount",
                              [](MockSerialBus &b) {
                                  // Three ports of which one counts: the built-in one is not on
                                  // USB, and the adapter at ttyUSB0 has another maker's vendor
                                  // number. The one that counts comes last, so stopping at the
                                  // first port that does not fit would give 0.
                                  b.AddBuiltInPort();
                                  b.AddAdapter(
                                      {.tty = "ttyUSB0", .vendorId = "067b", .productId = "2303"});
                                  b.AddAdapter({.tty = "ttyUSB1"});
                              },
                              1}),
    [](const ::testing::TestParamInfo<BusCase> &info) { return std::string(info.param.name); });

TEST_F(SerialPortDriverTest, ListsTheProductStringAndSerialNumberOfIndexZero)
{
    bus.AddAdapter({.tty = "ttyUSB0", .product = ModuleDescription, .serialNumber = "UMU00001"});
    std::string description;
    std::string serialNumber;
    EXPECT_EQ(ListName(0, ListFlags::ByDescription, description), Status::Ok);
    EXPECT_EQ(ListName(0, ListFlags::BySerialNumber, serialNumber), Status::Ok);
    EXPECT_EQ(description, ModuleDescription);
    EXPECT_EQ(serialNumber, "UMU00001");
}

TEST_F(SerialPortDriverTest, IndexFollowsThePortNamesAndEndsWithTheLastModule)
{
    // Neither the order they came in, nor its reverse, nor plain text order.
    bus.AddAdapter({.tty = "ttyUSB2", .serialNumber = "TWO"});
    // Added as 2, 10, 1 and expected as 1, 2, 10. Sorting the names as text would give 1, 10, 2
    // instead.
    bus.AddAdapter({.tty = "ttyUSB10", .serialNumber = "TEN"});
    bus.AddAdapter({.tty = "ttyUSB1", .serialNumber = "ONE"});
    std::vector<std::string> serialNumbers(3);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ListName(i, ListFlags::BySerialNumber, serialNumbers[i]), Status::Ok);
    EXPECT_EQ(serialNumbers, (std::vector<std::string>{"ONE", "TWO", "TEN"}));
    std::string past;
    // With three modules the last index is 2, so 3 is the first one past the end. DeviceNotFound
    // is how a caller that counts upwards learns that the list is over.
    EXPECT_EQ(ListName(3, ListFlags::BySerialNumber, past), Status::DeviceNotFound);
}

TEST_F(SerialPortDriverTest, LongProductStringStaysInsideTheNameArea)
{
    const std::string longName(600, 'x');
    bus.AddAdapter({.product = longName});
    // The 16 bytes after the name area are a guard: the last loop finds any of them that no longer
    // holds the 0x7e filled in here.
    char area[NameAreaSize + 16];
    std::memset(area, 0x7e, sizeof(area));
    ASSERT_EQ(driver.listDevices(nullptr, area, ListFlags::ByIndex | ListFlags::ByDescription),
              Status::Ok);
    // The search stops at the area's end, so a missing terminating zero gives exactly
    // NameAreaSize, which the next check rejects.
    const std::size_t length = strnlen(area, NameAreaSize);
    ASSERT_LT(length, NameAreaSize) << "no terminating zero inside the name area";
    // A long name may be shortened to fit, but the driver itself must hand over more than 49 bytes
    // of it, and what it hands over must be the beginning of the real name.
    EXPECT_GT(length, 49u);
    EXPECT_EQ(std::string(area, length), longName.substr(0, length));
    for (std::size_t i = NameAreaSize; i < sizeof(area); ++i)
        ASSERT_EQ(area[i], 0x7e) << "written past the name area at " << i;
}

TEST_F(SerialPortDriverTest, RefusesListingRequestsItCannotAnswer)
{
    bus.AddAdapter();
    std::uint32_t count = 0;
    char area[NameAreaSize];
    // A null first argument means two things. With NumberOnly it is a missing place for the count
    // and is refused. With ByIndex it is index 0, which exists here, so in the next request it is
    // the missing name area that is refused.
    EXPECT_EQ(driver.listDevices(nullptr, nullptr, ListFlags::NumberOnly),
              Status::InvalidParameter);
    EXPECT_EQ(driver.listDevices(nullptr, nullptr, ListFlags::ByIndex | ListFlags::ByDescription),
              Status::InvalidParameter);
    // Both pointers are good in this request, so the unknown flags alone are the reason to refuse
    // it.
    EXPECT_EQ(driver.listDevices(&count, area, 0x12345678u), Status::InvalidParameter);
}

// Listing reads sysfs only: neither our adapters, nor another maker's, nor a
// built-in port is opened (the mock counts every open of each node).
TEST_F(SerialPortDriverTest, ListingOpensNoPort)
{
    MockModule &builtIn = bus.AddBuiltInPort();
    MockModule &otherMakers =
        bus.AddAdapter({.tty = "ttyUSB0", .vendorId = "067b", .productId = "2303"});
    MockModule &ours = bus.AddAdapter({.tty = "ttyUSB1"});

    std::string name;
    char port[NameAreaSize] = {};
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(ListName(0, ListFlags::ByDescription, name), Status::Ok);
    EXPECT_EQ(ListName(0, ListFlags::BySerialNumber, name), Status::Ok);
    // Fatal, so that an empty entry in the table ends the test here instead of crashing it in the
    // calls that follow.
    ASSERT_NE(driver.portName, nullptr);
    EXPECT_EQ(driver.portName(0, port), Status::Ok);
    EXPECT_STREQ(port, "/dev/ttyUSB1");
    // The bus has three ports, but ports that are not ours take up no index: ttyUSB1 is index 0,
    // and 1 is already past the end.
    EXPECT_EQ(driver.portName(1, port), Status::DeviceNotFound);
    for (const MockModule *module : {&builtIn, &otherMakers, &ours})
        EXPECT_EQ(module->Opens(), 0u) << module->DevicePath() << " was opened";

    // The count does see an open.
    Close(Open());
    // Exactly one open also means that opening by description goes straight to the right node,
    // without opening it beforehand to look.
    EXPECT_EQ(ours.Opens(), 1u);
}

// The kernel gives USB strings as UTF-8; they come out byte for byte, the
// longest a USB string descriptor can hold (126 bytes) included.
TEST_F(SerialPortDriverTest, NamesAreTheUsbStringsExactly)
{
    // The cases cover letters of more than one byte, a long name, and spaces at both ends, which
    // must not be trimmed because a module is opened by its exact string. The last case ends in a
    // two-byte letter after 63 others, so a cut near the end would split it.
    const std::string cases[] = {
        "modu\xc5\x82 \xc4\x85\xc4\x87\xc4\x99\xc5\x82\xc5\x84\xc3\xb3\xc5\x9b\xc5\xba\xc5\xbc",
        std::string(63, 'M'),
        "  spaces around  ",
        std::string(63, '\x4e') + "\xc5\x81",
    };
    const std::size_t count = sizeof cases / sizeof cases[0];
    for (std::size_t i = 0; i < count; ++i)
        bus.AddAdapter({.tty = "ttyUSB" + std::to_string(i),
                        .product = cases[i],
                        .serialNumber = "\xc5\x81" + std::to_string(i)});
    // The ports are ttyUSB0 to ttyUSB3, whose order by name is the order they were added in, so
    // index i belongs to cases[i].
    for (std::size_t i = 0; i < count; ++i) {
        std::string description;
        std::string serialNumber;
        const auto index = static_cast<std::uint32_t>(i);
        EXPECT_EQ(ListName(index, ListFlags::ByDescription, description), Status::Ok);
        EXPECT_EQ(ListName(index, ListFlags::BySerialNumber, serialNumber), Status::Ok);
        EXPECT_EQ(description, cases[i]);
        EXPECT_EQ(serialNumber, "\xc5\x81" + std::to_string(i));
    }
    // The bytes are passed on as they are, so the table has to say which code they are in; whoever
    // shows a name reads it by this field.
    EXPECT_EQ(driver.nameEncoding, NameEncoding::Utf8);
}

// --- Opening ---

TEST_F(SerialPortDriverTest, OpensOnlyByTheExactProductString)
{
    // Another maker's adapter with the very same product string is not ours.
    bus.AddAdapter({.tty = "ttyUSB0", .vendorId = "10c4", .productId = "ea60"});
    bus.AddAdapter({.tty = "ttyUSB1"});
    // The other maker's adapter sits at ttyUSB0, so it would be the first match if the maker were
    // not checked. Letter case counts, and an empty description matches nothing rather than the
    // first module.
    const struct {
        const char *description;
        DeviceStatus status;
    } cases[] = {
        {"uniwersalny modul usb", Status::Ok},
        {"uniwersalny modul", Status::DeviceNotFound}, // a prefix is no match
        {"uniwersalny modul usb2", Status::DeviceNotFound},
        {"Uniwersalny modul usb", Status::DeviceNotFound},
        {"", Status::DeviceNotFound},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TryOpen(c.description), c.status) << '"' << c.description << '"';
        // An open module is held for this program, so it must be closed before the next case;
        // otherwise an open in a later case could be refused for that reason instead of the one
        // under test.
        while (!opened.empty())
            Close(opened.back());
    }
}

TEST_F(SerialPortDriverTest, WithNoModuleOpenFindsNothing)
{
    // The bus has a port, though not one of ours, so "not found" shows that it was passed over and
    // not merely that the bus was empty.
    bus.AddBuiltInPort();
    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotFound);
}

TEST_F(SerialPortDriverTest, OfTwoMatchingModulesOpenTakesTheFirstListed)
{
    // Added in the other order, so neither bus order nor its reverse passes.
    MockModule &second = bus.AddAdapter({.tty = "ttyUSB1", .serialNumber = "B"});
    MockModule &first = bus.AddAdapter({.tty = "ttyUSB0", .serialNumber = "A"});
    const DriverHandle handle = Open();
    Configure(handle);
    // A handle does not say which port is behind it. Sending a block and seeing at which module it
    // arrives does.
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(first.Receive(32, 2s), TestBlock());
    EXPECT_TRUE(second.Drain().empty());
}

TEST_F(SerialPortDriverTest, OpensTheModuleThatMatchesNotTheFirstListed)
{
    // Same maker but another product string, so this one is listed at index 0. An open that simply
    // took the first module would send the block here.
    MockModule &other = bus.AddAdapter({.tty = "ttyUSB0", .product = "inny modul"});
    MockModule &wanted = bus.AddAdapter({.tty = "ttyUSB1"});
    const DriverHandle handle = Open();
    Configure(handle);
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(wanted.Receive(32, 2s), TestBlock());
    EXPECT_TRUE(other.Drain().empty());
}

TEST_F(SerialPortDriverTest, OpensBySerialNumberToo)
{
    bus.AddAdapter({.tty = "ttyUSB0", .serialNumber = "A1"});
    MockModule &wanted = bus.AddAdapter({.tty = "ttyUSB1", .serialNumber = "B2"});
    ASSERT_EQ(TryOpen("B2", ListFlags::BySerialNumber), Status::Ok);
    // TryOpen returns a status only; after an Ok the new handle is the last one in opened.
    const DriverHandle handle = opened.back();
    Configure(handle);
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(wanted.Receive(32, 2s), TestBlock());
}

TEST_F(SerialPortDriverTest, EveryCallOnAHandleThatIsNotOpenIsAnInvalidHandle)
{
    bus.AddAdapter();
    const DriverHandle closed = Open();
    Close(closed);
    // One handle that was good until its close, and three values that never came from openEx. The
    // driver has to recognise an open handle without reading through the pointer: an access at
    // 0x1234 would crash the test instead of returning a status.
    const DriverHandle handles[] = {closed, nullptr, reinterpret_cast<DriverHandle>(0x1234),
                                    reinterpret_cast<DriverHandle>(~std::uintptr_t{0})};
    std::uint8_t buffer[32] = {};
    std::uint32_t moved = 0;
    for (DriverHandle handle : handles) {
        SCOPED_TRACE(testing::Message() << "handle " << handle);
        EXPECT_EQ(driver.close(handle), Status::InvalidHandle);
        EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 0, 0), Status::InvalidHandle);
        EXPECT_EQ(driver.setFlowControl(handle, 0, 0x11, 0x13), Status::InvalidHandle);
        EXPECT_EQ(driver.setTimeouts(handle, 100, 100), Status::InvalidHandle);
        EXPECT_EQ(driver.setDivisor(handle, 12), Status::InvalidHandle);
        EXPECT_EQ(driver.write(handle, buffer, 32, &moved), Status::InvalidHandle);
        EXPECT_EQ(driver.read(handle, buffer, 32, &moved), Status::InvalidHandle);
    }
}

// --- Line settings, read back from the module's end ---

struct StartingLine {
    const char *name;
    // Flags added to the port's line before the open, so that each case starts with something the
    // driver has to switch off.
    std::uint32_t iflag, oflag, cflag, lflag;
};

void PrintTo(const StartingLine &line, std::ostream *out) { *out << line.name; }

class LineSettingsTest : public SerialPortDriverTest,
                         public ::testing::WithParamInterface<StartingLine> {};

TEST_P(LineSettingsTest, WindowsSettingsGiveARaw8N1LineAt250000BaudWithoutFlowControl)
{
    MockModule &module = bus.AddAdapter();
    MockSerial::LineSettings start = module.Line();
    start.iflag |= GetParam().iflag;
    start.oflag |= GetParam().oflag;
    start.cflag |= GetParam().cflag;
    start.lflag |= GetParam().lflag;
    module.SetLine(start);
    // A pty may drop control flags it is given. If it did, the case would start from a plain line
    // and prove nothing, so the test stops here.
    ASSERT_EQ(module.Line().cflag & GetParam().cflag, GetParam().cflag);

    Configure(Open());

    const MockSerial::LineSettings line = module.Line();
    // The flags are checked one group at a time against the case that set them: CRTSCTS comes from
    // RtsCtsOn, while CSTOPB, XON/XOFF, OPOST and the cooked flags come from XonXoffAndCooked.
    EXPECT_EQ(line.cflag & CSIZE, static_cast<std::uint32_t>(CS8));
    EXPECT_EQ(line.cflag & PARENB, 0u) << "parity";
    EXPECT_EQ(line.cflag & CSTOPB, 0u) << "two stop bits";
    EXPECT_EQ(line.cflag & CRTSCTS, 0u) << "RTS/CTS still on";
    EXPECT_EQ(line.iflag & (IXON | IXOFF), 0u) << "XON/XOFF still on";
    EXPECT_EQ(line.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw";
    EXPECT_EQ(line.oflag & OPOST, 0u) << "output processed";
    EXPECT_EQ(line.iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u) << "input translated";
    // 250000 baud has no B constant in termios, so it can be set only as a number, through the
    // kernel's custom speed. Rounding to the nearest constant would give a line the module cannot
    // follow.
    EXPECT_TRUE(line.customSpeed);
    EXPECT_EQ(line.outputSpeed, 250000u);
    EXPECT_EQ(line.inputSpeed, 250000u);
    // The two characters are stored even with flow control off, so the port holds what the call
    // was given.
    EXPECT_EQ(line.cc[VSTART], 0x11);
    EXPECT_EQ(line.cc[VSTOP], 0x13);
}

INSTANTIATE_TEST_SUITE_P(StartingFrom, LineSettingsTest,
                         ::testing::Values(StartingLine{"Plain", 0, 0, 0, 0},
                                           StartingLine{"RtsCtsOn", 0, 0, CRTSCTS, 0},
                                           StartingLine{"XonXoffAndCooked", IXON | IXOFF | ICRNL,
                                                        OPOST, CSTOPB, ICANON | ECHO | ISIG}),
                         [](const ::testing::TestParamInfo<StartingLine> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(SerialPortDriverTest, EachFlowControlSetsItsOwnBitsAndNoneClearsThemAll)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    const struct {
        std::uint16_t code;
        std::uint32_t cflag, iflag;
    } modes[] = {
        {0x0100, CRTSCTS, 0},
        {0x0400, 0, IXON | IXOFF},
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(testing::Message() << "flow control " << std::hex << mode.code);
        // 0x21 and 0x23 differ from the usual 0x11 and 0x13, so finding them in the port proves
        // that they came from the arguments.
        ASSERT_EQ(driver.setFlowControl(handle, mode.code, 0x21, 0x23), Status::Ok) << Reason();
        MockSerial::LineSettings line = module.Line();
        EXPECT_EQ(line.cflag & CRTSCTS, mode.cflag);
        EXPECT_EQ(line.iflag & (IXON | IXOFF), mode.iflag);
        EXPECT_EQ(line.cc[VSTART], 0x21);
        EXPECT_EQ(line.cc[VSTOP], 0x23);

        ASSERT_EQ(driver.setFlowControl(handle, 0, 0x11, 0x13), Status::Ok) << Reason();
        line = module.Line();
        EXPECT_EQ(line.cflag & CRTSCTS, 0u);
        EXPECT_EQ(line.iflag & (IXON | IXOFF), 0u);
    }
}

TEST_F(SerialPortDriverTest, FlowControlThePortCannotDoIsAnInvalidParameter)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    const MockSerial::LineSettings before = module.Line();
    // The kernel's tty has no DTR/DSR handshake.
    EXPECT_EQ(driver.setFlowControl(handle, 0x0200, 0x11, 0x13), Status::InvalidParameter);
    // 0x0200 is a code the chip knows but this port cannot carry out, so the refusal comes with a
    // reason. 0x0300 is no code at all and is refused without one, as
    // EveryCallStartsItsReasonAfresh checks.
    EXPECT_NE(Reason(), "");
    EXPECT_EQ(driver.setFlowControl(handle, 0x0300, 0x11, 0x13), Status::InvalidParameter);
    // Both refusals must come before anything is set: the port keeps its earlier handshake rather
    // than losing it to a failed change.
    EXPECT_EQ(module.Line().cflag, before.cflag);
    EXPECT_EQ(module.Line().iflag, before.iflag);
}

TEST_F(SerialPortDriverTest, DataCharacteristicsReachThePortAndBadCodesDoNot)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    // A pty keeps 8 bits and no parity whatever it is told, so only the stop
    // bits show here; the mapping of the other codes is checked above.
    ASSERT_EQ(driver.setDataCharacteristics(handle, 8, 2, 0), Status::Ok) << Reason();
    EXPECT_EQ(module.Line().cflag & CSTOPB, static_cast<std::uint32_t>(CSTOPB));
    ASSERT_EQ(driver.setDataCharacteristics(handle, 8, 0, 0), Status::Ok) << Reason();
    EXPECT_EQ(module.Line().cflag & (CSTOPB | CSIZE | PARENB), static_cast<std::uint32_t>(CS8));

    // Taken after the last accepted call. The three bad codes, one each for data bits, stop bits
    // and parity, must leave it exactly so.
    const std::uint32_t before = module.Line().cflag;
    EXPECT_EQ(driver.setDataCharacteristics(handle, 9, 0, 0), Status::InvalidParameter);
    EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 1, 0), Status::InvalidParameter);
    EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 0, 5), Status::InvalidParameter);
    EXPECT_EQ(module.Line().cflag, before);
}

TEST_F(SerialPortDriverTest, DivisorSetsTheSpeedItGives)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    // The speed is 3000000 divided by the divisor: 12 gives 250000. In 0x4000 | 312 the high bit
    // adds a half, so 3000000 / 312.5 = 9600. A divisor of 0 stands for the full 3000000. The last
    // case repeats the first, to show that the speed comes back after the others.
    const struct {
        std::uint16_t divisor;
        std::uint32_t baud;
    } cases[] = {{12, 250000}, {0x4000 | 312, 9600}, {0, 3000000}, {12, 250000}};
    for (const auto &c : cases) {
        ASSERT_EQ(driver.setDivisor(handle, c.divisor), Status::Ok) << Reason();
        EXPECT_EQ(module.Line().outputSpeed, c.baud) << "divisor " << c.divisor;
    }
}

// --- Transfers ---

TEST_F(SerialPortDriverTest, FullEchoComesBackWithoutWaitingForTheTimeOut)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    // Long on purpose: a read that waited out its time-out although all 32 bytes were there would
    // take 5 s and fail the 2.5 s limit below.
    ASSERT_EQ(driver.setTimeouts(handle, 5000, 5000), Status::Ok);
    module.StartEcho();

    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    std::vector<std::uint8_t> received(32);
    std::uint32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, received.data(), 32, &count), Status::Ok);
    EXPECT_LT(MillisecondsSince(start), 2500.0);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(received, TestBlock());
}

TEST_F(SerialPortDriverTest, SilenceReturnsNothingAfterTheReadTimeOut)
{
    bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    std::uint8_t buffer[32];
    // Not zero, so that the count of 0 checked below must have been written by the call. Silence
    // is no error: the status is Ok and only the count tells that nothing came.
    std::uint32_t count = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    const double elapsed = MillisecondsSince(start);
    EXPECT_EQ(count, 0u);
    // Five milliseconds below the 100 ms that Configure set, to allow for rounding. The upper
    // limit is wide because a busy machine may wake the test late.
    EXPECT_GE(elapsed, 95.0);
    EXPECT_LT(elapsed, 1000.0);
}

TEST_F(SerialPortDriverTest, PartOfABlockIsWhatCameAndTheRestOfTheBufferIsUntouched)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    // The zero among the bytes makes sure the data is counted and not taken for text that ends
    // there.
    module.Send({1, 2, 3, 0, 5, 6, 7, 8, 9, 10});
    // All ten bytes must be waiting before the read starts, or on a slow machine its 100 ms could
    // end with only some of them.
    ASSERT_TRUE(module.WaitForHostInput(10, ComesWithin));
    std::vector<std::uint8_t> buffer(40, 0xee);
    std::uint32_t count = 0;
    EXPECT_EQ(driver.read(handle, buffer.data(), 32, &count), Status::Ok);
    ASSERT_EQ(count, 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 10),
              (std::vector<std::uint8_t>{1, 2, 3, 0, 5, 6, 7, 8, 9, 10}));
    // The buffer is 40 long, the read asks for 32 and ten came, so the other 30 bytes must still
    // hold the filler.
    EXPECT_EQ(std::count(buffer.begin() + 10, buffer.end(), 0xee), 30);
}

TEST_F(SerialPortDriverTest, ModuleThatKeepsSendingGivesEachReadAtMostWhatItAsked)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    std::vector<std::uint8_t> chatter(100);
    for (std::size_t i = 0; i < chatter.size(); ++i)
        chatter[i] = static_cast<std::uint8_t>(i);
    module.Send(chatter);
    ASSERT_TRUE(module.WaitForHostInput(chatter.size(), ComesWithin));

    std::vector<std::uint32_t> counts;
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 5; ++i) {
        // Twice the size asked for. The second half is a guard that must keep its filler after
        // every read.
        std::vector<std::uint8_t> buffer(64, 0xee);
        std::uint32_t count = 0;
        ASSERT_EQ(driver.read(handle, buffer.data(), 32, &count), Status::Ok);
        ASSERT_EQ(std::count(buffer.begin() + 32, buffer.end(), 0xee), 32) << "read past 32";
        counts.push_back(count);
        all.insert(all.end(), buffer.begin(), buffer.begin() + count);
    }
    // 100 bytes in reads of 32 give 32, 32, 32 and then the remaining 4, which the fourth read
    // returns once its time-out ends. The fifth finds nothing, so no byte was given out twice.
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{32, 32, 32, 4, 0}));
    EXPECT_EQ(all, chatter);
}

TEST_F(SerialPortDriverTest, ZeroTimeOutsMoveWhatTheyCanAndNeverWait)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    ASSERT_EQ(driver.setTimeouts(handle, 0, 0), Status::Ok);
    // Should a read wait for ever after all, this frees it so that the test
    // fails on the time instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&module, &done] {
        // Looks at done every 10 ms, so the join at the end is quick, and sends a full block after
        // 2 s and again every 2 s, enough to satisfy a read of 32 each time.
        for (auto until = std::chrono::steady_clock::now() + 2s; !done;
             std::this_thread::sleep_for(10ms)) {
            if (std::chrono::steady_clock::now() > until) {
                module.Send(std::vector<std::uint8_t>(32, 0x55));
                until += 2s;
            }
        }
    });

    std::uint8_t buffer[32];
    std::uint32_t count = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    EXPECT_LT(MillisecondsSince(start), 1000.0);
    EXPECT_EQ(count, 0u);

    // With no time to wait, a write still hands over what the port can take at once, and an idle
    // port has room for 32 bytes.
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(module.Receive(32, 2s), TestBlock());
    module.Send({7, 8, 9});
    // A read that does not wait returns what is there at that moment, so the three bytes must have
    // arrived before it is called.
    ASSERT_TRUE(module.WaitForHostInput(3, ComesWithin));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    EXPECT_LT(MillisecondsSince(start), 1000.0);
    EXPECT_EQ(count, 3u);
    // Must come before the join: the helper thread ends only when it sees this flag.
    done = true;
    rescue.join();
}

TEST_F(SerialPortDriverTest, EmptyTransfersAndMissingBuffers)
{
    bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    std::uint8_t buffer[4];
    std::uint32_t count = 99;
    // Moving nothing succeeds, and the count is still written. The 99 set beforehand shows when it
    // is not.
    EXPECT_EQ(driver.write(handle, buffer, 0, &count), Status::Ok);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(driver.read(handle, buffer, 0, &count), Status::Ok);
    EXPECT_EQ(count, 0u);
    // With a length above zero, a missing buffer or a missing count is the caller's mistake and is
    // refused, rather than reported as a transfer of nothing.
    EXPECT_EQ(driver.write(handle, nullptr, 4, &count), Status::InvalidParameter);
    EXPECT_EQ(driver.read(handle, nullptr, 4, &count), Status::InvalidParameter);
    EXPECT_EQ(driver.write(handle, buffer, 4, nullptr), Status::InvalidParameter);
    EXPECT_EQ(driver.read(handle, buffer, 4, nullptr), Status::InvalidParameter);
}

// Each transfer has its own time-out, counted from the start of the call,
// and reports what actually moved. The module reads nothing, so the write
// fills the port and must stop at its time-out with part of the block out.
TEST_F(SerialPortDriverTest, ReadAndWriteEachEndAtTheirOwnTimeOutWithWhatMoved)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    // Far apart, so that a transfer that takes the other's shows even on a
    // machine that stalls for a while.
    ASSERT_EQ(driver.setTimeouts(handle, 150, 1500), Status::Ok);

    // The read is limited to 150 ms and the write to 1500. A read that used the write's limit
    // would break the 1000 ms bound, and a write that used the read's would end before 1495.
    std::uint8_t buffer[32];
    std::uint32_t count = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    double elapsed = MillisecondsSince(start);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(elapsed, 145.0) << "read ended before its own time-out";
    EXPECT_LT(elapsed, 1000.0) << "read waited for another time-out";

    // Should the write wait for ever after all, the module starts reading
    // after 6 s so that the test fails on the time instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&module, &done] {
        // 600 waits of 10 ms make the 6 s. A write that keeps its time-out is over long before
        // that, so this thread then reads nothing and the counts below stay exact.
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(10ms);
        while (!done)
            module.Receive(1 << 20, 10ms);
    });
    // 8 MiB is far more than the port takes while nobody reads, so the write cannot finish and has
    // to end by its time-out.
    std::vector<std::uint8_t> block(8 << 20, 0x55);
    std::uint32_t written = 0;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.write(handle, block.data(), static_cast<std::uint32_t>(block.size()),
                           &written),
              Status::Ok)
        << Reason();
    elapsed = MillisecondsSince(start);
    done = true;
    rescue.join();
    EXPECT_GE(elapsed, 1495.0) << "write ended before its own time-out";
    EXPECT_LT(elapsed, 4000.0) << "write did not keep to its time-out";
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size()) << "the count is what was asked, not what went out";
    // Only a write that ended by itself left the module's input alone. The bytes it counted must
    // all be there and no more: too high a count fails the first check, too low a one the second.
    if (elapsed < 4000.0) {
        EXPECT_EQ(module.Receive(written, ComesWithin).size(), written);
        EXPECT_TRUE(module.Drain().empty()) << "more went out than the count says";
    }
}

// Bytes that trickle in do not hold the read open past its time-out.
TEST_F(SerialPortDriverTest, ReadTimeOutCountsFromTheCallNotFromTheLastByte)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    // A byte every 50 ms, more than the read asks for: were its 100 ms
    // started again with each byte, it would go on for 1.6 s.
    std::atomic<bool> done{false};
    std::thread trickle([&module, &done] {
        // At most 40 bytes, one every 50 ms, so the read's 100 ms see only a few, while a read
        // that waited for all 32 would need about 1.6 s.
        for (std::uint8_t i = 0; i < 40 && !done; ++i) {
            module.Send({static_cast<std::uint8_t>('a' + i)});
            std::this_thread::sleep_for(50ms);
        }
    });
    // However busy the machine, the read starts with a byte there to count.
    ASSERT_TRUE(module.WaitForHostInput(1, ComesWithin));
    std::uint8_t buffer[32];
    std::uint32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    const double elapsed = MillisecondsSince(start);
    done = true;
    trickle.join();
    EXPECT_GE(elapsed, 95.0);
    EXPECT_LT(elapsed, 1000.0) << "the time-out started again with each byte";
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 32u) << "the read went on past its time-out";
    // Compares as many of the first three bytes as arrived. With a count of 2 both sides are "ab";
    // with 5 both are "abc".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), std::min<std::uint32_t>(count, 3)),
              std::string("abc").substr(0, count));
}

// A failure's reason belongs to that call alone: every later call, failing
// without a reason of its own or not failing, leaves none behind.
TEST_F(SerialPortDriverTest, EveryCallStartsItsReasonAfresh)
{
    bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    // Without waiting, the read in the list returns at once although nothing has been sent to it.
    ASSERT_EQ(driver.setTimeouts(handle, 0, 0), Status::Ok);
    std::uint32_t count = 0;
    std::uint8_t buffer[4] = {'a', 'b', 'c', 'd'};
    char area[NameAreaSize];
    // Index 0 in the form listDevices takes it, as the value of the pointer.
    void *const index0 = nullptr;
    // Calls that succeed stand beside calls that fail without a reason of their own; neither kind
    // may leave the earlier reason in place.
    const struct {
        const char *name;
        std::function<DeviceStatus()> call;
    } calls[] = {
        {"count", [&] { return driver.listDevices(&count, nullptr, ListFlags::NumberOnly); }},
        {"bad list flags", [&] { return driver.listDevices(&count, area, 0x12345678u); }},
        {"description",
         [&] {
             return driver.listDevices(index0, area, ListFlags::ByIndex | ListFlags::ByDescription);
         }},
        {"port name", [&] { return driver.portName(0, area); }},
        {"open, none such", [&] { return TryOpen("kein modul"); }},
        {"close, bad handle", [&] { return driver.close(nullptr); }},
        {"bad data bits", [&] { return driver.setDataCharacteristics(handle, 9, 0, 0); }},
        {"data characteristics", [&] { return driver.setDataCharacteristics(handle, 8, 0, 0); }},
        {"bad flow control", [&] { return driver.setFlowControl(handle, 0x0300, 0x11, 0x13); }},
        {"flow control", [&] { return driver.setFlowControl(handle, 0, 0x11, 0x13); }},
        {"time-outs", [&] { return driver.setTimeouts(handle, 0, 0); }},
        {"divisor", [&] { return driver.setDivisor(handle, 12); }},
        {"write", [&] { return driver.write(handle, buffer, 4, &count); }},
        {"read", [&] { return driver.read(handle, buffer, 4, &count); }},
        {"write, no count", [&] { return driver.write(handle, buffer, 4, nullptr); }},
    };
    for (const auto &c : calls) {
        // Plants a reason before each call: the module is already open through handle, so a second
        // open is refused with an explanation. It is planted anew in every round, since the call
        // before has cleared it.
        ASSERT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
        ASSERT_NE(Reason(), "");
        c.call();
        // Asks the driver directly because Reason() turns null into an empty text, and the rule
        // checked here is that there is no reason at all.
        EXPECT_EQ(driver.lastFailureReason(), nullptr) << c.name << " left " << Reason();
    }
}

// --- A module in use, forbidden, or gone -------------------------------------------

TEST_F(SerialPortDriverTest, OpenModuleIsHeldForThisProgramAlone)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle first = Open();

    // The second open comes from this same program and is refused all the same: the port is held
    // by one open file, not by the process.
    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    EXPECT_EQ(Reason(),
              "/dev/ttyUSB0: Device or resource busy. Another program has the module open.");

    // The tty itself is exclusive too, so other openers (that lack the right
    // to override it) are turned away; and the flag must not outlive the
    // close, or the next program could not open the port.
    const auto openAsAnotherUser = [&module] {
        // Lasts until the lambda returns, so the open is made as an ordinary user. A privileged
        // one may open an exclusive tty, and the check would then see no refusal.
        const MockSerial::WithoutPrivileges asAnotherUser;
        errno = 0;
        const int other = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Kept before the close, which may change errno. As errno was set to 0 above, the lambda
        // returns 0 when the port could be opened.
        const int error = errno;
        if (other >= 0)
            ::close(other);
        return error;
    };
    EXPECT_EQ(openAsAnotherUser(), EBUSY);
    Close(first);
    EXPECT_EQ(openAsAnotherUser(), 0);

    // Another user's open does not ask for the lock. The driver's own open does, so this shows
    // that the close released that as well.
    Close(Open());
}

TEST_F(SerialPortDriverTest, ModuleLockedByAnotherProgramIsNotOpened)
{
    MockModule &module = bus.AddAdapter();
    // Another program holding the port as we do: its own open file with an
    // exclusive lock (locks belong to open files, not to processes).
    const int other = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0) << std::strerror(errno);
    // Fatal, because without the lock the refusal expected next could not come from it. LOCK_NB
    // makes a lock held elsewhere fail at once instead of blocking the test.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    ::close(other);
    // The lock goes with the open file that held it, so the module can be opened again with
    // nothing else to undo.
    Close(Open());
}

// Open must hold the port before it changes anything: refused because
// another open file holds the lock, it leaves the line, the serial flags and
// the tty's exclusive flag as they were.
TEST_F(SerialPortDriverTest, OpenRefusedForAnotherProgramsLockChangesNothing)
{
    MockModule &module = bus.AddAdapter();
    // A cooked line at 9600 baud differs from the driver's raw one in many flags, so a setting
    // made too early would show.
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    // A flag that the driver has no use for. If the flags were changed before the refusal, low
    // latency would appear beside it or this one would be gone.
    module.SetSerialFlags(ASYNC_SKIP_TEST);
    const int other = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    ExpectSameLine(module.Line(), before);
    EXPECT_EQ(module.SerialFlags(), ASYNC_SKIP_TEST);
    {
        // An exclusive tty refuses only openers without privileges, so the check has to be made as
        // one of them.
        const MockSerial::WithoutPrivileges asAnotherUser;
        const int third = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(third, 0) << "the refused open left the tty exclusive: " << std::strerror(errno);
        if (third >= 0)
            ::close(third);
    }
    ::close(other);
}

// A program that has the port open, locked or not, is named in the reason,
// and the port stays as that program has it.
TEST_F(SerialPortDriverTest, PortOpenInAnotherProgramIsRefusedAndTheProgramNamed)
{
    MockModule &module = bus.AddAdapter();
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    const struct {
        OtherProgram::Kind kind;
        const char *program;
    } cases[] = {{OtherProgram::Reader, "sleep"}, {OtherProgram::Locker, "flock"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        // A new program for each case, given the pty's own path because it runs without the mock.
        // Its destructor stops it even when a check below ends the test early.
        OtherProgram other(module.PtyPath(), c.kind);
        // The child starts on its own time. Without this wait the driver could get to the port
        // first and open it.
        ASSERT_TRUE(other.WaitUntilItHas(module.PtyPath()));
        EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
        // The reason gives the port's /dev name, not the pty behind it, and the process number of
        // the program that has it open.
        EXPECT_EQ(Reason(), "/dev/ttyUSB0 is open in another program (" + std::string(c.program) +
                                ", process " + std::to_string(other.Pid()) + ").");
        ExpectSameLine(module.Line(), before);
        EXPECT_EQ(module.SerialFlags(), 0);
        other.Stop();
        // Once the other program has ended, the same module must open, so a refusal leaves nothing
        // behind in the driver either.
        Close(Open());
    }
}

// Low latency makes the chip's timer 1 ms; Close gives the port back with
// the settings it had, the serial flags included.
TEST_F(SerialPortDriverTest, OpenAsksForLowLatencyAndCloseGivesBackTheEarlierSettings)
{
    MockModule &module = bus.AddAdapter();
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    module.SetSerialFlags(ASYNC_SKIP_TEST);

    const DriverHandle handle = Open();
    // Low latency is added to the flags that were there and does not replace them.
    EXPECT_EQ(module.SerialFlags(), ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY);
    Configure(handle);
    EXPECT_EQ(module.Line().outputSpeed, 250000u);
    Close(handle);
    ExpectSameLine(module.Line(), before);
    EXPECT_EQ(module.SerialFlags(), ASYNC_SKIP_TEST);

    // Low latency that was on stays on.
    module.SetSerialFlags(ASYNC_LOW_LATENCY);
    // Here the flag was on before the open, so Close must put back the flags it found. Simply
    // clearing low latency would take away a setting that was not the driver's.
    Close(Open());
    EXPECT_EQ(module.SerialFlags(), ASYNC_LOW_LATENCY);

    // A port without the serial driver's flags opens and works all the same.
    module.OfferSerialInfo(false);
    // The serial flags are a help, not a condition: when the port does not offer them, the open
    // goes on without, and Close still puts the line settings back.
    const DriverHandle plain = Open();
    Configure(plain);
    EXPECT_EQ(Write(plain, TestBlock()), 32u);
    EXPECT_EQ(module.Receive(32, 2s), TestBlock());
    Close(plain);
    ExpectSameLine(module.Line(), before);
}

// The last bytes of a write still on their way out when Close comes go at
// the link's speed: the earlier settings come back once they are out, or
// after a short while when they do not go.
TEST_F(SerialPortDriverTest, CloseLetsTheLastBytesGoOutBeforeItPutsTheSettingsBack)
{
    MockModule &module = bus.AddAdapter();
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    const DriverHandle handle = Open();
    Configure(handle);
    // Out once Close has looked once: it looks again, and only then puts the
    // settings back, however long each look takes.
    module.SetOutputQueued(32, 1);
    Close(handle);
    // The mock notes whether the line was set while it still reported queued bytes. Restoring 9600
    // baud that early would send the rest of the block at the wrong speed.
    EXPECT_FALSE(module.LineSetWhileOutputQueued()) << "settings put back with bytes still to go";
    ExpectSameLine(module.Line(), before);

    // A port that never drains is waited for, but not for long (100 ms).
    const DriverHandle again = Open();
    // Without the second argument the bytes stay queued for good, so Close has to give up by its
    // own limit.
    module.SetOutputQueued(32);
    const auto start = std::chrono::steady_clock::now();
    Close(again);
    const double elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 95.0) << "Close did not wait for the bytes to go out";
    EXPECT_LT(elapsed, 1000.0);
    // Even when the bytes do not go out, the earlier settings come back: giving up the wait does
    // not mean skipping the restore.
    ExpectSameLine(module.Line(), before);
}

class SerialPortLayerTest : public SerialPortDriverTest {
protected:
    // DeviceAccess keeps its state outside the fixture, so what an earlier test left is cleared
    // before this driver and this reporter are put in.
    void SetUp() override
    {
        SerialPortDriverTest::SetUp();
        DeviceAccess::ResetState();
        DeviceAccess::UseDriver(&driver);
        // The reporter holds a pointer to this fixture, so TearDown must put the previous one back
        // before the fixture goes, or the next error would be written into a destroyed object.
        previous = DeviceAccess::SetErrorReporter(
            [this](const DeviceAccess::ErrorReport &report) { reports.push_back(report); });
    }

    void TearDown() override
    {
        // Closed before the state is reset and before the bus goes. After a test that closed its
        // module this is a close without an open handle, which the driver answers with
        // InvalidHandle and nothing more.
        driver.close(DeviceAccess::DeviceHandle); // left open by a failed check
        DeviceAccess::SetErrorReporter(previous);
        DeviceAccess::ResetState();
        SerialPortDriverTest::TearDown();
    }

    // "Open" as the window does it.
    static DeviceStatus OpenAndConfigure() { return ModuleSetup::OpenAndSetUp(ModuleDescription); }

    // Just the texts, in the order they were reported, so a single comparison checks how many
    // reports came, which ones and in what order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto &report : reports)
            texts.push_back(report.text);
        return texts;
    }

    std::vector<DeviceAccess::ErrorReport> reports;
    DeviceAccess::ErrorReporter previous;
};

TEST_F(SerialPortLayerTest, ForbiddenPortIsNotOpenedAndTheBoxSaysWhy)
{
    MockModule &module = bus.AddAdapter();
    // Kept to give the node its own mode back afterwards; the second half of the test opens the
    // same port.
    struct stat before {};
    ASSERT_EQ(::stat(module.PtyPath().c_str(), &before), 0);
    ASSERT_EQ(::chmod(module.PtyPath().c_str(), 0), 0);
    DeviceStatus status = Status::Ok;
    {
        // Permission bits do not stop a privileged user, so the open is made without privileges.
        // The braces end that before the mode is restored, which needs the rights back.
        const MockSerial::WithoutPrivileges asAnOrdinaryUser;
        status = DeviceAccess::Open_USB_Device_By_Device_Description(ModuleDescription);
    }
    ::chmod(module.PtyPath().c_str(), before.st_mode & 07777);

    EXPECT_EQ(status, Status::DeviceNotOpened);
    // Fatal, since the lines after it read the first report and must not do so from an empty list.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Open_USB_Device_By_Device_Description - Device Not Opened...");
    EXPECT_EQ(reports[0].reason,
              "/dev/ttyUSB0: Permission denied. See the README, section Permissions.");

    reports.clear();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    EXPECT_TRUE(reports.empty());
    DeviceAccess::CloseFTDevice();
}

TEST_F(SerialPortLayerTest, ModuleUnpluggedBetweenOpenAndSend)
{
    MockModule &module = bus.AddAdapter();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    module.Unplug();

    // The layer returns the number of bytes moved, so 0 alone could also be a time-out.
    // LastIOStatus is what tells the two apart.
    EXPECT_EQ(DeviceAccess::WriteFTDeviceBuffer(32), 0u);
    EXPECT_EQ(DeviceAccess::LastIOStatus, Status::IoError);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceAccess::ReadFTDeviceBuffer(32), 0u);
    // A module that is gone must end the read with an error soon, not leave it waiting for bytes
    // that cannot come.
    EXPECT_LT(MillisecondsSince(start), 1000.0);
    EXPECT_EQ(DeviceAccess::LastIOStatus, Status::IoError);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"FT_Write - General IO Error...",
                                                 "FT_Read - General IO Error..."}));
    EXPECT_EQ(reports[0].reason,
              "/dev/ttyUSB0: Input/output error. The module may have been unplugged.");

    reports.clear();
    // Closing succeeds although the device is gone; otherwise the layer would be left with a
    // handle it can neither use nor get rid of.
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
    EXPECT_EQ(DeviceAccess::GetFTDeviceCount(), Status::Ok);
    EXPECT_EQ(DeviceAccess::DeviceCount, 0u);
    // A module that is no longer on the bus is "not found", unlike one that is there but busy or
    // forbidden, which is "not opened".
    EXPECT_EQ(DeviceAccess::Open_USB_Device_By_Device_Description(ModuleDescription),
              Status::DeviceNotFound);
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "Open_USB_Device_By_Device_Description - Device Not Found...."});

    // Back again: the same tool opens it and talks to it.
    reports.clear();
    // The same adapter under the same name. Nothing remembered from the lost connection may get in
    // the way of the new one.
    module.PlugIn();
    module.StartEcho();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok) << (reports.empty() ? "" : reports[0].reason);
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs); // the echo is sure to come
    std::copy_n(TestBlock().begin(), 32, DeviceAccess::SendBuffer);
    EXPECT_EQ(DeviceAccess::WriteFTDeviceBuffer(32), 32u);
    EXPECT_EQ(DeviceAccess::ReadFTDeviceBuffer(32), 32u);
    const std::vector<std::uint8_t> block = TestBlock();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), DeviceAccess::ReceiveBuffer));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
}

TEST_F(SerialPortLayerTest, ModuleUnpluggedDuringASend)
{
    MockModule &module = bus.AddAdapter();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs);
    std::copy_n(TestBlock().begin(), 32, DeviceAccess::SendBuffer);
    // Cleared so that the digits checked below can have come from this read only, and not from an
    // earlier test.
    std::memset(DeviceAccess::ReceiveBuffer, 0, 32);

    // The module answers the first 8 bytes, and is pulled out once the host
    // has read them all.
    std::thread unplugger([&module] {
        if (module.Receive(32, ComesWithin).size() != 32)
            return;
        // Taken before the answer is sent, so that the very first read of it is counted as a
        // change.
        const unsigned readsBefore = module.HostReads();
        module.Send({'0', '1', '2', '3', '4', '5', '6', '7'});
        const auto giveUp = std::chrono::steady_clock::now() + ComesWithin;
        // Both conditions are needed. An empty input is also what the port shows before the answer
        // has arrived, so the count of reads must have moved as well. Only then is the module
        // pulled out, with the host waiting for the remaining 24 bytes.
        while (!(module.HostReads() != readsBefore && module.HostInput() == 0u) &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        module.Unplug();
    });

    EXPECT_EQ(DeviceAccess::WriteFTDeviceBuffer(32), 32u);
    const auto start = std::chrono::steady_clock::now();
    // Taken in the thread that makes the read and around that one call, so the waiting loop in the
    // other thread does not count.
    const double cpuBefore = ThreadCpuMilliseconds();
    const std::uint32_t received = DeviceAccess::ReadFTDeviceBuffer(32);
    const double cpu = ThreadCpuMilliseconds() - cpuBefore;
    const double elapsed = MillisecondsSince(start);
    const unsigned readsAtTheEnd = module.HostReads();
    unplugger.join();

    // The read reports both results: the count covers the bytes that arrived, and the status tells
    // why there were no more. A caller must not throw the bytes away because of the error.
    EXPECT_EQ(received, 8u) << "the bytes that came before the module went are kept";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(DeviceAccess::ReceiveBuffer), 8),
              "01234567");
    EXPECT_EQ(DeviceAccess::LastIOStatus, Status::IoError);
    // At once, not at the read's time-out, and without spinning on
    // end-of-file.
    EXPECT_LT(elapsed, GenerousTimeoutMs / 2.0);
    EXPECT_LT(cpu, 30.0);
    // A read on a port that has gone returns at once, so a loop that kept trying would make a
    // great many reads here instead of a few.
    EXPECT_LT(readsAtTheEnd, 10u);
    ASSERT_EQ(Texts(), std::vector<std::string>{"FT_Read - General IO Error..."});
    EXPECT_EQ(reports[0].reason,
              "/dev/ttyUSB0: Input/output error. The module may have been unplugged.");
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
}

// What a Send shows is what came after its block: bytes from before the open,
// a late answer to the previous block, bytes from before a Close.
TEST_F(SerialPortLayerTest, SendShowsOnlyWhatCameAfterItsOwnBlock)
{
    MockModule &module = bus.AddAdapter();
    // Sent before the module is opened, so these five bytes are already on their way when the
    // first Send comes.
    module.Send({'X', 'Y', 'Z', 'W', 'V'});
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs); // the echo is sure to come
    module.Send({'Q', 'R', 'S'});
    module.StartEcho();
    const std::vector<std::uint8_t> block = TestBlock();
    std::copy(block.begin(), block.end(), DeviceAccess::SendBuffer);
    // Sends the block in SendBuffer and returns what the read gave. The read is an argument of the
    // string's constructor, so the buffer is filled before it is copied, and its count is the
    // length: a short answer gives a shorter string and not one padded with zeros.
    const auto send = [] {
        std::memset(DeviceAccess::ReceiveBuffer, 0, 64);
        DeviceAccess::WriteFTDeviceBuffer(32);
        return std::string(reinterpret_cast<const char *>(DeviceAccess::ReceiveBuffer),
                           DeviceAccess::ReadFTDeviceBuffer(32));
    };
    const std::string expected(block.begin(), block.end());
    // Five bytes from before the open and three from after it make eight. All must be waiting, or
    // the send would have nothing old to leave out and the check would pass for nothing.
    ASSERT_TRUE(module.WaitForHostInput(8, ComesWithin));
    EXPECT_EQ(send(), expected) << "bytes from before the block";

    // Twice, so that the second round also starts after a Send that had old bytes to drop.
    for (int late = 0; late < 2; ++late) {
        module.Send({'K', 'L', 'M', 'N', 'O'});
        ASSERT_TRUE(module.WaitForHostInput(5, ComesWithin));
        EXPECT_EQ(send(), expected) << "a late answer to the last block";
    }

    // Left unread when the module is closed; the next open must not bring them into the first
    // answer.
    module.Send({'A', 'B', 'C'});
    ASSERT_TRUE(module.WaitForHostInput(3, ComesWithin));
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    // The long time-outs belonged to the handle just closed, so the new one is given them again.
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs);
    EXPECT_EQ(send(), expected) << "bytes from before the Close";
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
}

// The window shows this driver's names as the UTF-8 they are.
TEST_F(SerialPortLayerTest, WindowShowsTheNamesDecodedAsUtf8)
{
    // The serial number is written in two pieces because D and 1 are hexadecimal digits: joined,
    // they would be read as part of the escape \x93.
    bus.AddAdapter({.product = "modu\xc5\x82 usb",
                    .serialNumber = "\xc5\x81\xc3\x93"
                                    "D1"});
    TFtdiForm form;
    form.BT_ListClick();
    // Both the name and the serial number are decoded, with three spaces between them. Read in a
    // one-byte code, each Polish letter would show as two signs.
    EXPECT_EQ(form.DevMemo->toPlainText(), QStringLiteral("modu\u0142 usb   \u0141\u00d3D1"));
    EXPECT_TRUE(reports.empty());
}

TEST_F(SerialPortLayerTest, ReasonBelongsOnlyToTheCallThatFailed)
{
    bus.AddAdapter();
    // No such module exists, so this open fails and is reported once. The successful open after it
    // must leave no reason in the driver.
    DeviceAccess::Open_USB_Device_By_Device_Description("kein modul");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    EXPECT_EQ(driver.lastFailureReason(), nullptr);
    // Goes straight to the driver, past the layer, and is refused because the layer already has
    // the module open. That leaves a reason behind, which the layer's successful close must then
    // clear.
    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    EXPECT_NE(driver.lastFailureReason(), nullptr);
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
    EXPECT_EQ(driver.lastFailureReason(), nullptr);
}

} // namespace
