/*
 * Plays serial ports on a umockdev testbed, each one a pty whose far end a MockModule reads and
 * writes as the module would. The host's opens, reads, writes and ioctls on the port pass through
 * signal handlers, which answer some themselves and leave the rest to the pty. Handlers and test
 * share a HandlerState of atomics, as they run on different threads. Unplug raises a generation
 * number there, and the handlers refuse descriptors opened under an older one. The bus owns the
 * testbed and the modules and takes them down in a fixed order. WithoutPrivileges stands apart and
 * lowers the calling thread's capabilities for its lifetime.
 */
#include "MockSerialBus.h"

#include <umockdev.h>

// The kernel's termios2, for custom speeds; <termios.h> cannot be included
// beside it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace MockSerial {

namespace {

[[noreturn]] void Broken(const std::string &what)
{
    throw std::runtime_error("mock serial bus: " + what);
}

// readlink writes no terminating zero, so the string is built from the length it returns. A
// missing link throws, and so would an empty target.
std::string ReadLink(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
    if (length <= 0)
        Broken("no link at " + path);
    return {target, static_cast<std::size_t>(length)};
}

// Takes over a string that GLib allocated: it is copied, then released with g_free. Null gives an
// empty string.
std::string TakeString(gchar *text)
{
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

} // namespace

// What the ioctl handler, on umockdev's worker thread, shares with the test.
struct MockModule::HandlerState {
    // The host's two outputs (DTR, RTS) and three of its inputs (CTS, DSR, carrier) all start
    // switched on.
    std::atomic<int> modemLines{TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR};
    // Bumped by every unplug; a descriptor opened before it is dead.
    std::atomic<unsigned> generation{1};
    // Points at the module's own counter; the constructor sets it before the handlers are
    // connected.
    std::atomic<unsigned> *hostReads = nullptr;
    std::atomic<unsigned> opens{0};
    std::atomic<int> serialFlags{0};
    std::atomic<bool> offersSerial{true};
    // Below zero, TIOCOUTQ is left to the pty; from zero up, this number is the answer.
    std::atomic<int> outputQueued{-1};
    // How many more TIOCOUTQ queries report the queue before it becomes empty; at 0 it does not
    // drain.
    std::atomic<unsigned> queriesUntilDrained{0};
    // Stays set once raised, until SetOutputQueued clears it.
    std::atomic<bool> lineSetWhileQueued{false};
};

namespace {

constexpr const char *GenerationKey = "umt-generation";

MockModule::HandlerState &StateOf(gpointer data)
{
    return *static_cast<MockModule::HandlerState *>(data);
}

// Stamps the new descriptor with the present generation. One opened at generation 1 is cut off
// when Unplug makes it 2, while one opened after that carries 2 and works.
void OnClientConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    ++StateOf(data).opens;
    g_object_set_data(G_OBJECT(client), GenerationKey,
                      GUINT_TO_POINTER(StateOf(data).generation.load()));
}

// PlugIn leaves the generation as it is, so a descriptor from before the unplug stays cut off even
// when the port is back.
bool IsCutOff(UMockdevIoctlClient *client, gpointer data)
{
    const unsigned opened = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(client), GenerationKey));
    return opened != StateOf(data).generation.load();
}

// The serial driver's flags, which a pty lacks, as ftdi_sio offers them.
gboolean OnSerialInfo(UMockdevIoctlClient *client, gulong request, gpointer data)
{
    MockModule::HandlerState &state = StateOf(data);
    // ENOTTY is what a driver without these two requests answers. TRUE tells umockdev that the
    // request is dealt with.
    if (!state.offersSerial) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    // umockdev gives a local copy of the caller's struct and writes changes back when the request
    // is completed. The data must therefore be filled in before the complete call and released
    // after it.
    UMockdevIoctlData *info = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(serial_struct), nullptr);
    if (info == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    serial_struct serial{};
    if (request == TIOCGSERIAL) {
        serial.type = PORT_16550A;
        serial.flags = state.serialFlags.load();
        serial.baud_base = 48000000;
        std::memcpy(info->data, &serial, sizeof serial);
    } else {
        // Of what the host sets only the flags are kept; the next TIOCGSERIAL reports them beside
        // the fixed type and base.
        std::memcpy(&serial, info->data, sizeof serial);
        state.serialFlags = serial.flags;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(info);
    return TRUE;
}

// A pty refuses the modem-line ioctls, so this plays them; every other
// request goes on to the pty itself.
gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    // Tested before anything else, so that a dead descriptor can neither read nor change the state
    // of the port that comes after it.
    if (IsCutOff(client, data)) {
        // The port a module leaves behind is gone with its flags; the pty
        // stays, so the flag that made it exclusive must go with the
        // descriptor's last word.
        if (request == TIOCNXCL) {
            int error = 0;
            const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        }
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    if (request == TIOCGSERIAL || request == TIOCSSERIAL)
        return OnSerialInfo(client, request, data);
    // Only noted here: the request itself still falls through to the pty at the end, so the
    // settings do take effect. Both the classic and the termios2 forms count, whichever the host
    // uses.
    if ((request == TCSETS || request == TCSETSW || request == TCSETSF || request == TCSETS2 ||
         request == TCSETSW2 || request == TCSETSF2) &&
        StateOf(data).outputQueued > 0)
        StateOf(data).lineSetWhileQueued = true;
    if (request == TIOCOUTQ && StateOf(data).outputQueued >= 0) {
        UMockdevIoctlData *queued =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int),
                                        nullptr);
        if (queued == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        MockModule::HandlerState &state = StateOf(data);
        const int value = state.outputQueued.load();
        std::memcpy(queued->data, &value, sizeof value);
        // The value was read before the countdown, so the query that empties the queue still
        // reports it full. After SetOutputQueued(5, 2) the first two queries answer 5 and the
        // third answers 0.
        if (value > 0 && state.queriesUntilDrained > 0 && --state.queriesUntilDrained == 0)
            state.outputQueued = 0;
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(queued);
        return TRUE;
    }
    if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
        UMockdevIoctlData *bits = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                              0, sizeof(int), nullptr);
        if (bits == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        std::atomic<int> &lines = StateOf(data).modemLines;
        int value = 0;
        std::memcpy(&value, bits->data, sizeof(int));
        // The int means something different in each request: GET fills it in, SET replaces every
        // line with it, BIS switches on the bits it has and BIC switches them off. BIC with
        // TIOCM_RTS, for example, lowers RTS and leaves DTR alone.
        if (request == TIOCMGET) {
            value = lines.load();
            std::memcpy(bits->data, &value, sizeof(int));
        } else if (request == TIOCMSET) {
            lines = value;
        } else if (request == TIOCMBIS) {
            lines |= value;
        } else {
            lines &= ~value;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(bits);
        return TRUE;
    }
    // Whatever is not played above runs on the pty, and its result and errno go back to the caller
    // unchanged.
    int error = 0;
    const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

gboolean OnRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    // Counted before the cut-off test, so reads that meet the end of file are included.
    if (StateOf(data).hostReads != nullptr)
        ++*StateOf(data).hostReads;
    if (IsCutOff(client, data)) {
        umockdev_ioctl_client_complete(client, 0, 0); // end of file, as a hung-up tty
        return TRUE;
    }
    return FALSE; // the real read on the pty
}

gboolean OnWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    // A write to a hung-up tty fails with EIO, where a read gets end of file. FALSE below lets the
    // pty take the write itself.
    if (IsCutOff(client, data)) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    return FALSE;
}

// Builds four linked umockdev records, separated by blank lines. With port 3 and ttyUSB0 the USB
// device is 1-3 with devnum 4, its interface is 1-3:1.0, and the tty lies at ttyUSB0/tty/ttyUSB0
// below that. The port number keeps the paths of several adapters apart.
std::string AdapterRecord(const AdapterSetup &adapter, int usbPort)
{
    const std::string usbDevice =
        "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(usbPort);
    const std::string interface = usbDevice + "/1-" + std::to_string(usbPort) + ":1.0";
    const std::string serialPort = interface + "/" + adapter.tty;
    // As the kernel has them: the tty below the usb-serial port, below the
    // interface, below the USB device with its IDs and strings.
    return "P: " + serialPort + "/tty/" + adapter.tty + "\n" + "N: " + adapter.tty + "\n" +
           "L: device=../../../" + adapter.tty + "\n" +
           "E: SUBSYSTEM=tty\n"
           "E: DEVNAME=/dev/" +
           adapter.tty +
           "\n"
           "\n"
           "P: " +
           serialPort + "\n" +
           "E: SUBSYSTEM=usb-serial\n"
           "E: DRIVER=ftdi_sio\n"
           "L: driver=../../../../../../../bus/usb-serial/drivers/ftdi_sio\n"
           "\n"
           "P: " +
           interface + "\n" +
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_interface\n"
           "E: DRIVER=ftdi_sio\n"
           "A: bInterfaceNumber=00\n"
           "\n"
           "P: " +
           usbDevice + "\n" +
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_device\n"
           "A: idVendor=" +
           adapter.vendorId + "\n" + "A: idProduct=" + adapter.productId + "\n" +
           "A: busnum=1\n"
           "A: devnum=" +
           std::to_string(usbPort + 1) + "\n" +
           "A: manufacturer=FTDI\n"
           "A: product=" +
           adapter.product + "\n" + "A: serial=" + adapter.serialNumber + "\n";
}

} // namespace

// --- MockModule -------------------------------------------------------------------

MockModule::MockModule(UMockdevTestbed *testbed, std::string tty)
    : testbed_(testbed), tty_(std::move(tty)), devicePath_("/dev/" + tty_),
      state_(std::make_unique<HandlerState>())
{
    state_->hostReads = &hostReads_;
    const std::string root = TakeString(umockdev_testbed_get_root_dir(testbed_));
    // In the testbed the device node is a link to the pty's host end. Its target is kept because
    // Unplug removes the link and PlugIn has to make it again.
    ptyPath_ = ReadLink(root + devicePath_);
    moduleEnd_ = umockdev_testbed_get_dev_fd(testbed_, devicePath_.c_str());
    if (moduleEnd_ < 0)
        Broken("no pty behind " + devicePath_);

    // The signals are connected before the handler is attached, so that the first open is already
    // stamped and counted. Each gets the bare state pointer, so the state has to outlive the
    // handler's worker.
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "client-connected", G_CALLBACK(OnClientConnected), state_.get());
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), state_.get());
    g_signal_connect(handler_, "handle-read", G_CALLBACK(OnRead), state_.get());
    g_signal_connect(handler_, "handle-write", G_CALLBACK(OnWrite), state_.get());
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devicePath_.c_str(), handler_, &error)) {
        const std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        Broken("cannot attach the ioctl handler to " + devicePath_ + ": " + message);
    }
}

MockModule::~MockModule()
{
    // A std::thread destroyed while still joinable ends the program.
    StopEcho();
    // The testbed, gone by now, held the handler's worker; nothing calls it.
    g_object_unref(handler_);
}

// A write may take only part of the bytes, or none while the pty's buffer is full. If 4095 of 5000
// are taken, the next round offers the other 905. Interrupted and would-block writes are tried
// again; other errors throw.
void MockModule::Send(const std::vector<std::uint8_t> &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(ModuleEnd(), bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            Broken(std::string("module cannot send: ") + std::strerror(errno));
        if (n > 0)
            sent += static_cast<std::size_t>(n);
    }
}

// Returns as soon as `count` bytes are in, or with fewer, perhaps none, when the time is up. A
// timeout is not an error here, so the caller has to look at the size.
std::vector<std::uint8_t> MockModule::Receive(std::size_t count, std::chrono::milliseconds within)
{
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{ModuleEnd(), POLLIN, 0};
        // A timeout and an interrupted poll both go back to the deadline test, which decides
        // whether to wait on.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::uint8_t chunk[4096];
        // Never asks for more than is still missing, so later bytes stay in the pty for the next
        // call: with 3 of 5 received, at most 2 are read.
        const std::size_t wanted = std::min(sizeof(chunk), count - bytes.size());
        const ssize_t n = ::read(ModuleEnd(), chunk, wanted);
        if (n > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// The count cannot be reached, so this collects for the full 50 ms even when nothing comes.
std::vector<std::uint8_t> MockModule::Drain()
{
    return Receive(SIZE_MAX, std::chrono::milliseconds(50));
}

// While the echo runs it reads the same end as Receive and Drain, so bytes may go to either. A
// running echo is stopped first, because assigning to a joinable std::thread ends the program.
void MockModule::StartEcho()
{
    StopEcho();
    // Set before the thread starts, or its loop could end at once.
    echoing_ = true;
    echo_ = std::thread([this] {
        std::uint8_t chunk[4096];
        while (echoing_) {
            pollfd ready{ModuleEnd(), POLLIN, 0};
            // The short wait lets the loop look at echoing_ again; without a limit, StopEcho would
            // hang in join while the line is silent.
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(ModuleEnd(), chunk, sizeof(chunk));
            if (n > 0)
                Send(std::vector<std::uint8_t>(chunk, chunk + n));
        }
    });
}

void MockModule::StopEcho()
{
    echoing_ = false;
    // Without a running thread there is nothing to join, so StopEcho may be called at any time and
    // repeatedly.
    if (echo_.joinable())
        echo_.join();
}

LineSettings MockModule::Line() const
{
    // On a pty's master end the termios requests reach the other end, the
    // host's; that is the side whose settings count.
    termios2 kernel{};
    if (::ioctl(ModuleEnd(), TCGETS2, &kernel) != 0)
        Broken(std::string("TCGETS2: ") + std::strerror(errno));
    LineSettings line;
    line.iflag = kernel.c_iflag;
    line.oflag = kernel.c_oflag;
    line.cflag = kernel.c_cflag;
    line.lflag = kernel.c_lflag;
    static_assert(sizeof(line.cc) == sizeof(kernel.c_cc));
    std::memcpy(line.cc, kernel.c_cc, sizeof(line.cc));
    line.inputSpeed = kernel.c_ispeed;
    line.outputSpeed = kernel.c_ospeed;
    // BOTHER in the speed bits says that the rate is the plain number in the speed fields and not
    // one of the fixed B codes.
    line.customSpeed = (kernel.c_cflag & CBAUD) == BOTHER;
    return line;
}

// customSpeed is not looked at: the speed bits inside cflag decide, so a custom outputSpeed counts
// only if cflag holds BOTHER. Settings taken from Line() already have matching bits.
void MockModule::SetLine(const LineSettings &line)
{
    termios2 kernel{};
    kernel.c_iflag = line.iflag;
    kernel.c_oflag = line.oflag;
    kernel.c_cflag = line.cflag;
    kernel.c_lflag = line.lflag;
    std::memcpy(kernel.c_cc, line.cc, sizeof(line.cc));
    kernel.c_ispeed = line.inputSpeed;
    kernel.c_ospeed = line.outputSpeed;
    if (::ioctl(ModuleEnd(), TCSETS2, &kernel) != 0)
        Broken(std::string("TCSETS2: ") + std::strerror(errno));
}

unsigned MockModule::Opens() const { return state_->opens.load(); }

int MockModule::SerialFlags() const { return state_->serialFlags.load(); }

void MockModule::SetSerialFlags(int flags) { state_->serialFlags = flags; }

void MockModule::OfferSerialInfo(bool offered) { state_->offersSerial = offered; }

// The count is stored last, so a handler that sees it also finds the new countdown and the cleared
// flag. A negative count gives the query back to the pty.
void MockModule::SetOutputQueued(int bytes, unsigned queries)
{
    state_->queriesUntilDrained = queries;
    state_->lineSetWhileQueued = false;
    state_->outputQueued = bytes;
}

bool MockModule::LineSetWhileOutputQueued() const { return state_->lineSetWhileQueued.load(); }

// Finds a host descriptor by walking this process's own open files for one that links to the pty,
// then asks it how much waits without reading any of it. Gives no value when the host has no
// usable descriptor open.
std::optional<std::size_t> MockModule::HostInput() const
{
    // Every descriptor of the pty's host end shares its input queue.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // A descriptor may vanish during the walk; the failed link read then just skips it.
        if (std::filesystem::read_symlink(entry.path(), error) != ptyPath_ || error)
            continue;
        const auto fd = static_cast<int>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        int bytes = 0;
        if (::ioctl(fd, FIONREAD, &bytes) == 0 && bytes >= 0)
            return static_cast<std::size_t>(bytes);
    }
    return std::nullopt;
}

// Looks before it checks the clock, so a zero wait still gets one try. Even a count of 0 needs an
// open host descriptor, as no value is not taken for zero bytes.
bool MockModule::WaitForHostInput(std::size_t count, std::chrono::milliseconds within) const
{
    const auto giveUp = std::chrono::steady_clock::now() + within;
    for (;;) {
        const std::optional<std::size_t> waiting = HostInput();
        if (waiting && *waiting >= count)
            return true;
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MockModule::Unplug()
{
    // Must come before the wake-up byte: a reader woken with its generation still valid would get
    // the zero as data instead of end of file.
    ++state_->generation;
    // A byte to wake a reader that waits on the pty, which then reads
    // end-of-file; PlugIn drops it.
    Send({0});
    // Taken out of the listing and out of /dev. umockdev's own removal
    // leaves the node behind and then cannot add the same node again.
    const std::string root = TakeString(umockdev_testbed_get_root_dir(testbed_));
    const std::string classLink = root + "/sys/class/tty/" + tty_;
    // Read before the unlink, since PlugIn needs the target to make the same link again.
    classLinkTarget_ = ReadLink(classLink);
    ::unlink(classLink.c_str());
    ::unlink((root + devicePath_).c_str());
}

void MockModule::PlugIn()
{
    const std::string root = TakeString(umockdev_testbed_get_root_dir(testbed_));
    const std::string classLink = root + "/sys/class/tty/" + tty_;
    const std::string node = root + devicePath_;
    // The same pty comes back under the same name, so the module's end stays open across the
    // unplug.
    if (::symlink(classLinkTarget_.c_str(), classLink.c_str()) != 0 ||
        ::symlink(ptyPath_.c_str(), node.c_str()) != 0)
        Broken("cannot plug " + tty_ + " in again: " + std::strerror(errno));
    // Nothing of before is left to read, as on a port that is new.
    const int host = ::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (host >= 0) {
        // The descriptor is non-blocking, so the loop ends when the queue is empty instead of
        // waiting for more.
        std::uint8_t stale[256];
        while (::read(host, stale, sizeof stale) > 0) {
        }
        ::close(host);
    }
}

// --- MockSerialBus -------------------------------------------------------------------

MockSerialBus::MockSerialBus()
{
    // The ioctl handler's socket lives under the testbed's directory, and a
    // socket path has at most 108 characters.
    const char *tmp = std::getenv("TMPDIR");
    // The testbed makes its directory under TMPDIR, so this has to come before it is created. A
    // limit of 32 leaves 76 of the 108 characters for the rest of the path.
    if (tmp != nullptr && std::strlen(tmp) > 32)
        ::setenv("TMPDIR", "/tmp", 1);
    testbed_ = umockdev_testbed_new();
    // Asked only now: the preload answers for the testbed, and the answer is
    // kept for the rest of the run.
    inMock_ = umockdev_in_mock_environment();
}

MockSerialBus::~MockSerialBus()
{
    // The order matters: the echo threads still use the ptys, so they end first. Releasing the
    // testbed then stops the handler's worker, and only after that may the modules free the state
    // it used.
    for (auto &module : modules_)
        module->StopEcho();
    g_object_unref(testbed_);
    modules_.clear();
}

MockModule &MockSerialBus::AddAdapter(const AdapterSetup &adapter)
{
    GError *error = nullptr;
    // Each call uses up a port number, so no two adapters share a USB path.
    if (!umockdev_testbed_add_from_string(testbed_, AdapterRecord(adapter, nextUsbPort_++).c_str(),
                                          &error)) {
        const std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        Broken("cannot add " + adapter.tty + ": " + message);
    }
    // The device has to be in the testbed by now, as the constructor reads its node. The vector
    // holds pointers, so references returned earlier stay valid when it grows.
    modules_.push_back(std::make_unique<MockModule>(testbed_, adapter.tty));
    return *modules_.back();
}

// The port hangs below a pnp device with no USB device above it, so its record offers no vendor or
// product ID to find.
MockModule &MockSerialBus::AddBuiltInPort(const std::string &tty)
{
    const std::string record = "P: /devices/pnp0/00:05/tty/" + tty + "\n" + "N: " + tty + "\n" +
                               "L: device=../../../00:05\n"
                               "E: SUBSYSTEM=tty\n"
                               "E: DEVNAME=/dev/" +
                               tty +
                               "\n"
                               "\n"
                               "P: /devices/pnp0/00:05\n"
                               "E: SUBSYSTEM=pnp\n";
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        Broken("cannot add " + tty + ": " + message);
    }
    modules_.push_back(std::make_unique<MockModule>(testbed_, tty));
    return *modules_.back();
}

// --- WithoutPrivileges ---------------------------------------------------------

namespace {

// With these, root passes file permission checks, and CAP_SYS_ADMIN also opens a tty that another
// descriptor holds exclusively. All four numbers are below 32, so they fall in the first of the
// two capability words.
constexpr std::uint32_t OverrideBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) |
                                       (1u << CAP_FOWNER) | (1u << CAP_SYS_ADMIN);

} // namespace

WithoutPrivileges::WithoutPrivileges()
{
    // Version 3 of the interface uses two 32-bit words per set, hence the array of two; pid 0
    // means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    if ((data[0].effective & OverrideBits) == 0)
        return; // nothing to give up
    // Only the effective set is lowered. The permitted set keeps the bits, which is what allows
    // the destructor to raise them again.
    data[0].effective &= ~OverrideBits;
    // Capabilities belong to the thread: the rest of the process keeps them.
    dropped_ = ::syscall(SYS_capset, &header, data) == 0;
    if (!dropped_)
        Broken(std::string("cannot drop privileges: ") + std::strerror(errno));
}

// Has to run on the thread that ran the constructor, since it sets the capabilities of whichever
// thread calls it.
WithoutPrivileges::~WithoutPrivileges()
{
    if (!dropped_)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // The sets are read afresh so that capset gets the present permitted and inheritable words
    // back unchanged; only the effective ones are replaced.
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    ::syscall(SYS_capset, &header, data);
}

} // namespace MockSerial
