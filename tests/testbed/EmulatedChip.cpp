/*
 * Serves one emulated USB serial chip to the kernel over USB/IP and gives tests a handle on it. A
 * background thread runs a poll loop that accepts loopback connections, parses what arrives,
 * passes transfers to the chip model and sends back what the model has queued. Test threads call
 * the public methods, which reach the shared model under one mutex and wake the loop when its
 * timing may have changed. Plugging in runs the usbip tool against this server, then watches sysfs
 * and kernel events until the tty can be opened. Unplugging drops the connection and waits until
 * the kernel has forgotten the device, because the next attach depends on that.
 */
#include "EmulatedChip.h"

#include "Ft232rChip.h"
#include "UsbIpWire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace Testbed {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Every chip of the process gets its own device number, so the kernel's
// vhci status table tells them apart.
std::atomic<std::uint32_t> lastDeviceNumber{0};

// Resets the descriptor to -1, so a second call does nothing and the loop can recognise closed
// connections by their negative descriptor.
void CloseQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Blocks until the whole buffer is handed to the socket or the peer is gone, although accepted
// sockets are non-blocking. The loop calls this with the mutex held, so a slow peer also holds up
// the public methods.
void SendAll(int fd, const std::vector<std::uint8_t> &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket buffer is not an error: wait up to 100 ms for room, then try the same
        // remainder again.
        if (n < 0 && errno == EAGAIN) {
            pollfd waitFor{fd, POLLOUT, 0};
            ::poll(&waitFor, 1, 100);
            continue;
        }
        if (n <= 0)
            return; // the peer has gone; the reader sees that too
        sent += static_cast<std::size_t>(n);
    }
}

// Runs a program and returns its exit status and everything it printed.
std::pair<int, std::string> Run(const std::vector<std::string> &arguments)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by dup2
    // below do not carry the flag, so the child still has its output and error streams.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    // The pointers refer to the strings in `arguments`, which must outlive the spawn call; the
    // list has to end in a null pointer.
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, hence
    // strerror(spawned) further down.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    if (spawned == 0) {
        char chunk[512];
        ssize_t n = 0;
        // Reads to end-of-file before waiting for the child. The other way round, a child that
        // fills the pipe would block for ever. End-of-file can come only because the parent has
        // closed its own copy of the write end above.
        while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (spawned != 0)
        return {-1, arguments[0] + ": " + std::strerror(spawned)};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and is reported as -1, the same value as one
    // that could not be started.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string UsbipProgram()
{
    // The guest's PATH may lack sbin.
    return fs::exists("/usr/sbin/usbip") ? "/usr/sbin/usbip" : "usbip";
}

// vhci-hcd's status tables list each port's device ID and the bus ID the
// device got on the virtual bus; an empty string while the device is not
// (or no longer) attached.
std::string LocalBusId(std::uint32_t deviceId)
{
    char wanted[16];
    // The table prints IDs as eight hex digits with leading zeros, so 0x10003 must be looked up as
    // "00010003".
    std::snprintf(wanted, sizeof wanted, "%08x", deviceId);
    std::error_code error;
    // With the error code given, a missing directory yields an empty range, so a machine without
    // vhci-hcd simply reports "not attached".
    for (const fs::directory_entry &controller :
         fs::directory_iterator("/sys/devices/platform", error)) {
        if (controller.path().filename().string().rfind("vhci_hcd", 0) != 0)
            continue;
        for (const fs::directory_entry &file : fs::directory_iterator(controller.path(), error)) {
            if (file.path().filename().string().rfind("status", 0) != 0)
                continue;
            std::ifstream table(file.path());
            std::string line;
            while (std::getline(table, line)) {
                std::istringstream fields(line);
                // hub port sta spd dev sockfd local_busid
                std::string columns[7];
                for (std::string &column : columns)
                    fields >> column;
                // The stream is good only if seven fields were read, which skips short lines; the
                // heading line fails because its fifth word is "dev".
                if (fields && columns[4] == wanted)
                    return columns[6];
            }
        }
    }
    return {};
}

// The tty ftdi_sio made on the device's first interface, or empty.
std::string TtyOf(const std::string &localBusId)
{
    std::error_code error;
    const fs::path interface = fs::path("/sys/bus/usb/devices") / (localBusId + ":1.0");
    for (const fs::directory_entry &entry : fs::directory_iterator(interface, error)) {
        const std::string name = entry.path().filename().string();
        // The sysfs entry alone is not enough: the name counts only once its node in /dev exists
        // as well.
        if (name.rfind("ttyUSB", 0) == 0 && fs::exists("/dev/" + name))
            return "/dev/" + name;
    }
    return {};
}

// The kernel's device events, as udev hears them. A tty's /dev node appears
// before its character device is registered, and an open in between fails
// (ENXIO); its "add" event comes only once it can be opened.
class KernelEvents {
public:
    // Non-blocking, so that Added can drain what has come and return. If the socket cannot be
    // opened or bound, the descriptor stays at -1 and PlugIn goes by the tty's node alone. Create
    // this object before the attach, or the "add" event may pass unheard.
    KernelEvents()
        : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       NETLINK_KOBJECT_UEVENT))
    {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1; // the kernel's own events
        if (fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            CloseQuietly(fd_);
    }
    ~KernelEvents() { CloseQuietly(fd_); }
    KernelEvents(const KernelEvents &) = delete;
    KernelEvents &operator=(const KernelEvents &) = delete;

    bool Listening() const { return fd_ >= 0; }

    // Whether a device whose path ends in `ending` has been added since the
    // listening began; true too once events were lost, which leaves no way
    // to tell.
    bool Added(const std::string &ending)
    {
        char event[8192];
        ssize_t n = 0;
        while ((n = ::recv(fd_, event, sizeof event, 0)) > 0) {
            // "add@/devices/...", then the event's variables.
            const std::string head(event, ::strnlen(event, static_cast<std::size_t>(n)));
            // Paths are kept across calls, since the event may be read before the caller knows
            // which ending to ask for. "add@/devices/x" is stored as "/devices/x".
            if (head.rfind("add@", 0) == 0)
                added_.push_back(head.substr(4));
        }
        // ENOBUFS means the kernel dropped messages because the socket's buffer was full. The flag
        // is never reset, so Added answers true from then on instead of waiting for an event that
        // may be among the lost ones.
        if (n < 0 && errno == ENOBUFS)
            lost_ = true;
        return lost_ || std::any_of(added_.begin(), added_.end(), [&](const std::string &path) {
                   return path.size() >= ending.size() &&
                          path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
               });
    }

private:
    int fd_;
    std::vector<std::string> added_;
    bool lost_ = false;
};

// Gives an empty string if the file cannot be opened; WaitForTheKernelToLetGo uses that to notice
// a device folder that has vanished.
std::string FirstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// What `request` (FIONREAD or TIOCOUTQ) says through the first descriptor of
// this process that is open on `tty` and answers it. Every descriptor of a
// tty shares its queues, so which one does not matter.
std::optional<std::size_t> QueueOf(const std::string &tty, unsigned long request)
{
    if (tty.empty())
        return std::nullopt;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd", error)) {
        // Each entry in /proc/self/fd is a link to what the descriptor has open, so comparing link
        // targets finds the tty without the code under test handing over its descriptor.
        if (fs::read_symlink(entry.path(), error) != tty || error)
            continue;
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception &) {
            continue;
        }
        int bytes = 0;
        // Another thread may close the descriptor between the listing and this call; a failed
        // ioctl just moves on to the next entry.
        if (::ioctl(fd, request, &bytes) == 0 && bytes >= 0)
            return static_cast<std::size_t>(bytes);
    }
    return std::nullopt;
}

} // namespace

// The condition is tried at least once, even if `within` is zero. A slow condition is not
// interrupted, so the call can last longer than `within`.
bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds within)
{
    const Clock::time_point giveUp = Clock::now() + within;
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The state shared between the loop's thread and the callers of the public methods. The mutex
// guards the chip, the connections, the flags and the tty and device names. `summary` and `port`
// are read without it, because Start sets them before the thread exists and nothing changes them
// later.
struct EmulatedChip::Server {
    explicit Server(Ft232rDescriptors::Identity identity) : chip(std::move(identity)) {}

    struct Connection {
        int fd = -1;
        bool imported = false; // now carries URBs to and from the kernel
        // Bytes received but not yet consumed: TCP may split a message or join several, so Serve
        // takes off only whole ones.
        std::vector<std::uint8_t> input;
    };

    void Start();
    void Stop();
    void Loop();
    void Wake() const;
    // Both under the lock.
    void Serve(Connection &connection);
    void DropDevice();

    mutable std::mutex mutex;
    Ft232rChip chip;
    UsbIpWire::DeviceSummary summary;
    int listener = -1;
    // An eventfd that Loop polls beside the sockets, so that other threads can interrupt its wait.
    int wakeFd = -1;
    std::uint16_t port = 0;
    std::vector<Connection> connections;
    bool stopping = false;
    bool attached = false; // a connection has imported the device
    std::string tty;
    // The USB device the kernel made of the last plug-in: its sysfs folder
    // and device number, until the kernel has removed it.
    std::string usbDevice;
    std::string usbDeviceNumber;
    std::thread thread;
};

void EmulatedChip::Server::Start()
{
    const Ft232rDescriptors::Identity &identity = chip.Identity();
    summary.busNumber = 1;
    summary.deviceNumber = ++lastDeviceNumber;
    // The name under which usbip asks for the device: the third chip of the process is "1-3".
    summary.busId = "1-" + std::to_string(summary.deviceNumber);
    summary.vendorId = identity.vendorId;
    summary.productId = identity.productId;
    summary.bcdDevice = identity.bcdDevice;
    summary.interfaces = {{0xff, 0xff, 0xff}};

    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
    // Chips in parallel therefore never compete for a fixed port.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // Saved first, because closing the socket may overwrite errno.
        const int error = errno;
        CloseQuietly(listener);
        throw std::runtime_error(std::string("emulated chip: no listening socket: ") +
                                 std::strerror(error));
    }
    port = ntohs(address.sin_port);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last: from here on the loop uses the descriptors and the summary set up above.
    thread = std::thread([this] { Loop(); });
}

// The order matters: the flag is set and the loop woken before the join, and the descriptors are
// closed only after it, when the loop can no longer be polling them.
void EmulatedChip::Server::Stop()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    Wake();
    if (thread.joinable())
        thread.join();
    for (Connection &connection : connections)
        CloseQuietly(connection.fd);
    CloseQuietly(listener);
    CloseQuietly(wakeFd);
}

// The eventfd keeps its count until it is read, so a wake-up sent just before the loop starts to
// wait is not lost. Several in a row add up and are cleared by one read.
void EmulatedChip::Server::Wake() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

// Ends the attachment from this side, for Unplug and for an unplug scripted in the chip. It erases
// entries from `connections`, so it must not be called while a reference or iterator into that
// vector is in use.
void EmulatedChip::Server::DropDevice()
{
    for (Connection &connection : connections) {
        if (!connection.imported)
            continue;
        ::shutdown(connection.fd, SHUT_RDWR);
        CloseQuietly(connection.fd);
    }
    std::erase_if(connections, [](const Connection &connection) { return connection.fd < 0; });
    chip.PowerOff();
    attached = false;
}

// Consumes as many whole messages as the connection's input holds and leaves a partial one for the
// next call. A connection starts with USB/IP operations and switches to URBs once its import is
// granted. Closing here only sets the descriptor to -1; Loop erases the entry later, so the
// reference stays valid.
void EmulatedChip::Server::Serve(Connection &connection)
{
    using namespace UsbIpWire;
    std::vector<std::uint8_t> &in = connection.input;
    for (;;) {
        if (!connection.imported) {
            const std::optional<OperationHeader> header = ParseOperationHeader(in);
            if (!header)
                return;
            if (header->code == RequestDeviceList) {
                SendAll(connection.fd, DeviceListReply(std::span(&summary, 1)));
                CloseQuietly(connection.fd);
                return;
            }
            if (header->code != RequestImport) {
                CloseQuietly(connection.fd);
                return;
            }
            if (in.size() < OperationHeaderSize + BusIdSize)
                return;
            // The bus ID is a fixed-size field padded with null bytes; strnlen stops at its end if
            // no null byte is there.
            const std::string busId(reinterpret_cast<const char *>(in.data() + OperationHeaderSize),
                                    ::strnlen(reinterpret_cast<const char *>(in.data() +
                                                                             OperationHeaderSize),
                                              BusIdSize));
            in.erase(in.begin(), in.begin() + OperationHeaderSize + BusIdSize);
            // One attachment at a time: a second import is refused even if it names the right bus
            // ID, until the first connection has gone.
            const bool mine = busId == summary.busId && !attached;
            SendAll(connection.fd, ImportReply(mine ? &summary : nullptr));
            if (!mine) {
                CloseQuietly(connection.fd);
                return;
            }
            connection.imported = true;
            attached = true;
            // URBs may already follow the import request in the same buffer, so go round again
            // instead of waiting for more input.
            continue;
        }
        if (in.size() < UrbHeaderSize)
            return;
        const UrbHeader header =
            ParseUrbHeader(std::span<const std::uint8_t, UrbHeaderSize>(in.data(), UrbHeaderSize));
        // Only a submit towards the device carries data after its header. An OUT submit of 32
        // bytes needs the header plus 32 before it can be handled; an IN submit of 64 needs the
        // header alone. A negative length counts as zero, since the cast would otherwise turn it
        // into a huge size.
        std::size_t outLength = 0;
        if (header.command == CommandSubmit && header.direction == DirectionOut)
            outLength = static_cast<std::size_t>(std::max(header.transferLength, 0));
        if (in.size() < UrbHeaderSize + outLength)
            return;
        std::vector<std::uint8_t> outData(in.begin() + UrbHeaderSize,
                                          in.begin() + static_cast<std::ptrdiff_t>(UrbHeaderSize +
                                                                                   outLength));
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(UrbHeaderSize + outLength));
        // No reply is written here. What the chip has to say is taken from its outbox at the start
        // of Loop's next pass.
        if (header.command == CommandSubmit)
            chip.Submit(header, std::move(outData), Clock::now());
        else if (header.command == CommandUnlink)
            chip.Unlink(header);
    }
}

// Each pass brings the chip up to the present, sends its output, waits for a socket, a wake-up or
// the chip's next due time, then handles input. The mutex is held except during the wait, which is
// when the public methods get their turn.
void EmulatedChip::Server::Loop()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        const Clock::time_point now = Clock::now();
        chip.Advance(now);
        // Comes before the outbox is emptied: once the device is dropped no connection is
        // imported, so output from this pass goes to nobody.
        if (chip.UnplugDue(now))
            DropDevice();
        const std::vector<std::uint8_t> out = chip.TakeOutbox();
        for (const Connection &connection : connections)
            if (connection.imported && !out.empty())
                SendAll(connection.fd, out);

        // The positions matter below: 0 is the listener, 1 the wake-up descriptor, and connections
        // start at 2.
        std::vector<pollfd> watched{{listener, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (const Connection &connection : connections)
            watched.push_back({connection.fd, POLLIN, 0});
        timespec wait{1, 0};
        timespec *waitFor = &wait;
        if (const std::optional<Clock::time_point> next = chip.NextEvent()) {
            // A due time already past gives zero, so the poll returns at once. One that is 1.5 s
            // away becomes 1 s and 500,000,000 ns.
            const auto nanoseconds = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now).count());
            wait.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
        } else {
            // With nothing scheduled the wait has no time limit, so a public method that gives the
            // chip something to do has to call Wake.
            waitFor = nullptr;
        }
        lock.unlock();
        ::ppoll(watched.data(), watched.size(), waitFor, nullptr);
        lock.lock();

        if ((watched[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Resets the counter; left unread, it would make every later poll return immediately.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        if ((watched[0].revents & POLLIN) != 0) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // Not in `watched` yet, so its first input is read in the next pass.
                connections.push_back({fd, false, {}});
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            // Looked up by descriptor, not by position: Unplug may have erased connections while
            // the lock was released, and accepting may have moved the vector's storage.
            const auto found =
                std::find_if(connections.begin(), connections.end(),
                             [&](const Connection &c) { return c.fd == watched[i].fd; });
            if (found == connections.end())
                continue;
            std::uint8_t chunk[4096];
            // Bytes beyond 4096 stay in the socket, and the next poll reports them again.
            const ssize_t n = ::recv(found->fd, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // The far end let go: for the device's connection that is
                // the kernel detaching it.
                if (found->imported) {
                    chip.PowerOff();
                    attached = false;
                }
                CloseQuietly(found->fd);
            } else if (n > 0) {
                found->input.insert(found->input.end(), chunk, chunk + n);
                Serve(*found);
            }
        }
        // Done only after the loop over `watched`, because erasing earlier would pull the entry
        // away from `found` and from Serve.
        std::erase_if(connections, [](const Connection &c) { return c.fd < 0; });
    }
}

// --- The public face -----------------------------------------------------------

EmulatedChip::EmulatedChip(Ft232rDescriptors::Identity identity)
    : server_(std::make_unique<Server>(std::move(identity)))
{
    server_->Start();
}

EmulatedChip::~EmulatedChip()
{
    // An exception leaving a destructor would end the program, and Stop must run in any case,
    // since destroying a thread that has not been joined does so too.
    try {
        Unplug();
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing to do about it here
    }
    server_->Stop();
}

std::string EmulatedChip::PlugIn(std::chrono::milliseconds timeout)
{
    if (PluggedIn())
        throw std::runtime_error("emulated chip: already plugged in");
    // After an unplug of its own the kernel may still be letting go of the
    // last attachment.
    WaitForTheKernelToLetGo();
    const std::uint32_t deviceId = server_->summary.DeviceId();
    // Listening has to begin before the attach, so that the tty's event cannot slip by.
    KernelEvents events;
    // This waits for usbip to finish while the server's thread answers its import request. The
    // mutex must not be held here, or neither side would get any further.
    const auto [status, output] = Run({UsbipProgram(), "--tcp-port", std::to_string(server_->port),
                                       "attach", "-r", "127.0.0.1", "-b", server_->summary.busId});
    // usbip may fail after the attach itself (it records the connection under
    // /var/run), so the tty is what counts: there, and ready to be opened.
    const Clock::time_point giveUp = Clock::now() + timeout;
    while (Clock::now() < giveUp) {
        const std::string busId = LocalBusId(deviceId);
        std::string tty = busId.empty() ? std::string() : TtyOf(busId);
        // Its class device below the port: .../1-1:1.0/ttyUSB0/tty/ttyUSB0.
        const std::string name = fs::path(tty).filename().string();
        // The leading slash makes the whole folder name match: without it, "1-1:1.0/..." would
        // also fit a path through "11-1:1.0".
        std::string classDevice = "/" + busId;
        classDevice += ":1.0/" + name;
        classDevice += "/tty/" + name;
        if (!tty.empty() && (!events.Listening() || events.Added(classDevice))) {
            // The folder and device number are noted for the next WaitForTheKernelToLetGo, which
            // needs both to tell this device from a later one in the same place.
            const std::lock_guard lock(server_->mutex);
            server_->tty = tty;
            server_->usbDevice = "/sys/bus/usb/devices/" + busId;
            server_->usbDeviceNumber = FirstLine(server_->usbDevice + "/devnum");
            return tty;
        }
        // usbip failed and no import is in force, so no tty can come; there is no point in waiting
        // out the timeout.
        if (status != 0 && !PluggedIn())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the kernel said about it is the best clue.
    const std::string kernelLog = Run({"dmesg"}).second;
    // Keeps the last 3000 bytes: a log of 10,000 starts at 7000, a shorter one is kept whole.
    const std::size_t tail = kernelLog.size() > 3000 ? kernelLog.size() - 3000 : 0;
    throw std::runtime_error("emulated chip " + server_->summary.busId +
                             ": no tty after attach (usbip exit " + std::to_string(status) +
                             "): " + output + "\nkernel log:\n" + kernelLog.substr(tail));
}

// Waits even if the device is already detached, as after a scripted unplug. The lock covers only
// the drop, because the wait takes the same non-recursive mutex itself.
void EmulatedChip::Unplug()
{
    {
        const std::lock_guard lock(server_->mutex);
        if (server_->attached)
            server_->DropDevice();
    }
    server_->Wake();
    WaitForTheKernelToLetGo();
}

void EmulatedChip::WaitForTheKernelToLetGo()
{
    // vhci-hcd frees its port at once, but the USB core removes the device
    // later, from its hub thread. A device attached to that port before then
    // is taken for the old one and never enumerated, so wait for both.
    std::string device;
    std::string number;
    {
        const std::lock_guard lock(server_->mutex);
        device = server_->usbDevice;
        number = server_->usbDeviceNumber;
    }
    // The condition runs without the lock, so the server's thread keeps working. With "1-1" noted
    // as number 5, the device counts as gone once its devnum file is missing, which reads as
    // empty, or shows another number such as 6. If no folder is noted, only the port has to be
    // free.
    const bool gone = Eventually([&] {
        return LocalBusId(server_->summary.DeviceId()).empty() &&
               (device.empty() || FirstLine(device + "/devnum") != number);
    });
    // Going on regardless would hand the test a device that is still there.
    if (!gone)
        throw std::runtime_error("emulated chip " + server_->summary.busId +
                                 ": the kernel still has the device after " +
                                 std::to_string(ComesWithin.count()) + " s");
    // The tty's name is left as it was, so Port still gives the last one after an unplug.
    const std::lock_guard lock(server_->mutex);
    server_->usbDevice.clear();
}

bool EmulatedChip::PluggedIn() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->attached;
}

std::string EmulatedChip::Port() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->tty;
}

void EmulatedChip::SetAnswer(const ModuleAnswer &answer)
{
    const std::lock_guard lock(server_->mutex);
    server_->chip.SetAnswer(answer);
}

void EmulatedChip::ModuleSends(const std::vector<std::uint8_t> &bytes)
{
    {
        const std::lock_guard lock(server_->mutex);
        server_->chip.ModuleSends(bytes, Clock::now());
    }
    // The loop may be sleeping on a due time worked out before these bytes existed; waking it
    // makes it ask the chip again. The lock is released first, so the loop can take it straight
    // away.
    server_->Wake();
}

void EmulatedChip::SetGreeting(std::vector<std::uint8_t> bytes)
{
    const std::lock_guard lock(server_->mutex);
    server_->chip.SetGreeting(std::move(bytes));
}

void EmulatedChip::SetChatter(std::vector<std::uint8_t> bytes, std::chrono::milliseconds pause)
{
    {
        const std::lock_guard lock(server_->mutex);
        server_->chip.SetChatter(std::move(bytes), pause, Clock::now());
    }
    server_->Wake();
}

void EmulatedChip::HoldTransmit(bool hold)
{
    {
        const std::lock_guard lock(server_->mutex);
        server_->chip.HoldTransmit(hold);
    }
    server_->Wake();
}

// The result is built before the lock is released, so the caller gets a copy that the server's
// thread cannot change. The other getters here work the same way.
std::vector<ChipRequest> EmulatedChip::Requests() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->chip.Requests();
}

void EmulatedChip::ClearRequests()
{
    const std::lock_guard lock(server_->mutex);
    server_->chip.ClearRequests();
}

ChipSettings EmulatedChip::Settings() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->chip.Settings();
}

std::vector<std::uint8_t> EmulatedChip::Received() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->chip.Received();
}

void EmulatedChip::ClearReceived()
{
    const std::lock_guard lock(server_->mutex);
    server_->chip.ClearReceived();
}

bool EmulatedChip::TransmitIdle() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->chip.TransmitIdle();
}

std::size_t EmulatedChip::HeldForHost() const
{
    const std::lock_guard lock(server_->mutex);
    return server_->chip.HeldForHost();
}

std::optional<std::size_t> EmulatedChip::PortInput() const { return QueueOf(Port(), FIONREAD); }

std::optional<std::size_t> EmulatedChip::PortOutput() const { return QueueOf(Port(), TIOCOUTQ); }

bool EmulatedChip::WaitUntilTheModuleHasAll(std::chrono::milliseconds within) const
{
    return Eventually(
        [this] {
            // The kernel's queue is checked before the chip because bytes move in that direction.
            // The other way round, bytes could pass from the kernel to the chip between the two
            // checks and be missed. With no descriptor open on the tty the answer is never yes.
            const std::optional<std::size_t> queued = PortOutput();
            return queued && *queued == 0 && TransmitIdle();
        },
        within);
}

bool EmulatedChip::WaitForPortInput(std::size_t count, std::chrono::milliseconds within) const
{
    return Eventually(
        [&] {
            const std::optional<std::size_t> waiting = PortInput();
            // An open descriptor is required even for a count of zero; without one this waits
            // until the time is up.
            return waiting && *waiting >= count;
        },
        within);
}

std::string EmulatedChip::EchoThroughThePort()
{
    const std::string port = Port();
    // Non-blocking, so that neither the open nor the reads below can hang, and the deadline stays
    // in force.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return port + ": open: " + std::strerror(errno);
    const auto failed = [&](const std::string &what) {
        // The text is put together before the close, which could replace errno.
        std::string why = port + ": " + what + ": " + std::strerror(errno);
        ::close(fd);
        return why;
    };
    termios raw{};
    if (::tcgetattr(fd, &raw) != 0)
        return failed("tcgetattr");
    ::cfmakeraw(&raw);
    // Raw mode matters for the comparison: in line mode the block, which has no newline, would not
    // become readable. CLOCAL ignores the modem lines and CREAD turns the receiver on.
    raw.c_cflag |= CLOCAL | CREAD;
    if (::cfsetspeed(&raw, B230400) != 0 || ::tcsetattr(fd, TCSANOW, &raw) != 0)
        return failed("tcsetattr");
    // 32 bytes, at ten bits each about 1.4 ms on the line at 230400 baud, so nearly all of the
    // time allowed is for the guest.
    const std::string block = "0123456789:;<=>?@ABCDEFGHIJKLMNO";
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written != static_cast<ssize_t>(block.size()))
        return failed("write gave " + std::to_string(written));
    std::string back;
    std::string ended;
    const Clock::time_point giveUp = Clock::now() + ComesWithin;
    while (back.size() < block.size() && Clock::now() < giveUp) {
        pollfd readable{fd, POLLIN, 0};
        // Short waits let the loop look at the deadline again; a time-out and an interrupted poll
        // are both just tried again.
        if (::poll(&readable, 1, 10) <= 0)
            continue;
        char chunk[64];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            back.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ended = n == 0 ? "end-of-file" : std::strerror(errno);
            break;
        }
    }
    ::close(fd);
    // The whole text must match, so missing, changed and surplus bytes each lead to the report
    // below.
    if (back == block)
        return {};
    return port + ": the echo was \"" + back + "\"" + (ended.empty() ? "" : ", then " + ended);
}

std::uint16_t EmulatedChip::TcpPort() const { return server_->port; }

std::string EmulatedChip::BusId() const { return server_->summary.busId; }

} // namespace Testbed
