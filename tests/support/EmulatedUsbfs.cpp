#include "EmulatedUsbfs.h"

#include <ZVKDevice/ZVKSimulatedLoopDevice.h>

#include <umockdev.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {
// The kernel keeps a program's interface claims as bits of one word.
constexpr unsigned ClaimableInterfaces = 32;
// usbfs_memory_mb: what all URB buffers in flight may take together, by default.
constexpr uint64_t UsbfsMemoryLimit = 16u << 20;
// What a current kernel on a host controller with scatter-gather (xHCI, EHCI) answers:
// libusb then sends a bulk transfer of any size as one URB.
constexpr uint32_t Capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                                  | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER
                                  | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr unsigned AllowedUrbFlags = USBDEVFS_URB_SHORT_NOT_OK | USBDEVFS_URB_ISO_ASAP | USBDEVFS_URB_BULK_CONTINUATION
                                     | USBDEVFS_URB_NO_FSBR | USBDEVFS_URB_ZERO_PACKET | USBDEVFS_URB_NO_INTERRUPT;
constexpr uint8_t DirectionIn = 0x80;
constexpr const char *BoundDriver = "snd-usb-audio";

struct Interface {
    uint8_t number = 0;
    std::vector<uint8_t> endpoints; // bulk endpoints, in descriptor order
    bool heldByDriver = false;
};

std::vector<Interface> interfacesOf(UsbfsLayout layout)
{
    switch (layout) {
    case UsbfsLayout::SingleInterface:
        return {{0, {0x81, 0x02}, false}};
    case UsbfsLayout::SecondEmptyInterface:
        return {{0, {0x81, 0x02}, false}, {1, {}, false}};
    case UsbfsLayout::FirstInterfaceHeldByDriver:
        return {{0, {0x81, 0x02}, true}};
    }
    return {};
}

// Device, configuration, interface and endpoint descriptors, as sysfs shows them.
std::string descriptorsHex(const std::vector<Interface> &interfaces, uint16_t vendor, uint16_t product)
{
    std::vector<uint8_t> bytes = {18,
                                  1,
                                  0x00,
                                  0x02,
                                  0,
                                  0,
                                  0,
                                  64,
                                  uint8_t(vendor),
                                  uint8_t(vendor >> 8),
                                  uint8_t(product),
                                  uint8_t(product >> 8),
                                  0x00,
                                  0x01,
                                  1,
                                  2,
                                  0,
                                  1};
    std::vector<uint8_t> configuration = {9, 2, 0, 0, uint8_t(interfaces.size()), 1, 0, 0xC0, 50};
    for (const Interface &interface : interfaces) {
        configuration.insert(configuration.end(),
                             {9, 4, interface.number, 0, uint8_t(interface.endpoints.size()), 0xFF, 0, 0, 0});
        for (const uint8_t address : interface.endpoints)
            configuration.insert(configuration.end(), {7, 5, address, 2, 0x00, 0x02, 0});
    }
    configuration[2] = uint8_t(configuration.size());
    configuration[3] = uint8_t(configuration.size() >> 8);
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    std::string hex;
    char digits[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    return hex;
}

// umockdev's preload library keeps to the testbed folder that it saw first, so one
// testbed, made by prepareProcess(), serves the whole process.
UMockdevTestbed *preparedTestbed = nullptr;

UMockdevTestbed *processTestbed()
{
    if (!preparedTestbed) {
        std::fputs("the emulated usbfs needs EmulatedUsbfs::prepareProcess() in main\n", stderr);
        std::abort();
    }
    return preparedTestbed;
}

// umockdev answers the ioctls of every node on a worker thread of its own, with a main
// context of its own. Attaching or detaching a handler from another thread races that
// worker: with handlers attached and detached beside a stream of ioctls it used listeners
// that a detach had freed. So those calls run on the worker, through its context, which
// the first emulation learns from an ioctl of its own (told across umockdev's socket, which
// ThreadSanitizer cannot see, hence the atomic).
std::atomic<GMainContext *> ioctlWorker = nullptr;
constexpr const char *WorkerProbeNode = "/dev/zvk-usbfs-worker";

// Runs the work on umockdev's ioctl worker and returns once it is done; at once when
// called there.
void onIoctlWorker(const std::function<void()> &work)
{
    struct Call {
        const std::function<void()> &work;
        std::mutex mutex;
        std::condition_variable doneChanged;
        bool done = false;
    } call{work};
    g_main_context_invoke(
        ioctlWorker.load(std::memory_order_acquire),
        [](gpointer data) -> gboolean {
            auto &call = *static_cast<Call *>(data);
            call.work();
            std::lock_guard guard(call.mutex);
            call.done = true;
            call.doneChanged.notify_all();
            return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock lock(call.mutex);
    call.doneChanged.wait(lock, [&] { return call.done; });
}

// Learns umockdev's ioctl worker from the thread that answers a node of its own, when the
// first emulation starts: the worker then serves no other node, so the attach races
// nothing. Not in prepareProcess(): a listening worker reads the environment, which the
// program's main and Qt may still be writing then. The node stays for the process.
void findIoctlWorker(UMockdevTestbed *testbed)
{
    gchar *rootDir = umockdev_testbed_get_root_dir(testbed);
    const std::string root = rootDir;
    g_free(rootDir);
    // umockdev emulates only a node that is in its /dev as well.
    const std::string node = root + WorkerProbeNode;
    g_mkdir_with_parents((root + "/dev").c_str(), 0755);
    GError *error = nullptr;
    UMockdevIoctlBase *probe = umockdev_ioctl_base_new();
    g_signal_connect(probe, "handle-ioctl",
                     G_CALLBACK(+[](UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer) -> gboolean {
                         ioctlWorker.store(g_main_context_ref_thread_default(), std::memory_order_release);
                         umockdev_ioctl_client_complete(client, 0, 0);
                         return TRUE;
                     }),
                     nullptr);
    if (g_file_set_contents(node.c_str(), "", 0, &error)
        && umockdev_testbed_attach_ioctl(testbed, WorkerProbeNode, probe, &error)) {
        const int fd = open(WorkerProbeNode, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::ioctl(fd, USBDEVFS_GET_CAPABILITIES, nullptr);
            close(fd);
        }
    }
    if (!ioctlWorker) {
        std::fprintf(stderr, "the emulated usbfs could not find umockdev's ioctl worker: %s\n",
                     error ? error->message : "its node did not answer");
        std::abort();
    }
    g_clear_error(&error);
}

// Device numbers run from 2 to 127 as on a real bus; the emulations of one process take
// them in turn.
unsigned takeDevnum(const std::set<unsigned> &taken)
{
    static std::mutex mutex;
    static unsigned last = 1;
    std::lock_guard guard(mutex);
    for (unsigned tries = 0; tries < 126; ++tries) {
        last = last >= 127 ? 2 : last + 1;
        if (!taken.count(last))
            return last;
    }
    return 0;
}

struct DataDeleter {
    void operator()(UMockdevIoctlData *data) const { g_object_unref(data); }
};
using Data = std::unique_ptr<UMockdevIoctlData, DataDeleter>;

Data resolve(UMockdevIoctlData *data, size_t offset, size_t length)
{
    return Data(umockdev_ioctl_data_resolve(data, offset, length, nullptr));
}

// One submitted URB: the client's usbdevfs_urb and its buffer, copied into this process.
struct Urb {
    Data header;
    Data buffer;
    uint8_t type = 0;
    uint8_t endpoint = 0;
    bool in = false;
    int length = 0;
    unsigned flags = 0;
    // Answered by nothing: it waits on the wire until the program discards it.
    bool stuck = false;

    usbdevfs_urb &fields() { return *reinterpret_cast<usbdevfs_urb *>(header->data); }
    uintptr_t address() const { return header->client_addr; }
    std::span<uint8_t> bytes() const
    {
        return buffer ? std::span<uint8_t>(buffer->data, static_cast<size_t>(length)) : std::span<uint8_t>();
    }
    void finish(int status, int actual = 0)
    {
        fields().status = status;
        fields().actual_length = actual;
    }
};
using UrbPointer = std::unique_ptr<Urb>;

// One open file of the device node.
struct Client {
    std::bitset<ClaimableInterfaces> claimed;
    // The simulated device's connection, held while this client holds the first interface.
    std::unique_ptr<ZVKUSBConnection> connection;
    std::map<uint8_t, std::deque<UrbPointer>> waiting; // per endpoint, in submission order
    std::deque<UrbPointer> completed;                  // in completion order
};
} // namespace

// One appearance of a model on the bus, with its own device number and node.
struct Appearance {
    std::shared_ptr<ZVKSimulatedLoopDevice> device;
    unsigned devnum = 0;
    std::string port;
    bool present = true;
    std::set<uint8_t> halted;
    uint64_t bytesInFlight = 0;
    std::map<UMockdevIoctlClient *, Client> clients;
    UMockdevIoctlBase *handler = nullptr;

    std::string syspath() const { return "/sys/devices/usb1/" + port; }
    std::string devnode() const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/dev/bus/usb/001/%03u", devnum);
        return path;
    }
};

struct EmulatedUsbfs::State : std::enable_shared_from_this<EmulatedUsbfs::State> {
    struct Result {
        long value = 0;
        int error = 0;
    };

    std::shared_ptr<ZVKSimulatedPlatform> bus;
    std::vector<Interface> interfaces;
    UMockdevTestbed *testbed = nullptr;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks; // testbed work, done in order on the bus thread
    bool working = false;
    unsigned answering = 0; // ioctl handlers under way
    bool stopping = false;
    // The emulation has ended: whatever umockdev still calls answers ENODEV.
    bool ended = false;
    unsigned markerDevnum = 0;  // the marker in sysfs, on the bus thread
    std::set<unsigned> devnums; // taken by this emulation's appearances and markers
    std::map<const ZVKSimulatedDevice *, Appearance *> current;
    std::vector<std::unique_ptr<Appearance>> appearances;
    std::vector<std::string> kernelLog;
    std::thread thread;

    // --- The bus ---

    void follow(ZVKNotice notice, const std::shared_ptr<ZVKSimulatedDevice> &model)
    {
        auto device = std::dynamic_pointer_cast<ZVKSimulatedLoopDevice>(model);
        if (!device)
            return;
        std::lock_guard guard(mutex);
        if (notice == ZVKNotice::Publish) {
            auto appearance = std::make_unique<Appearance>();
            appearance->device = device;
            appearance->devnum = newDevnum();
            // A port of its own for each appearance: udev events name the device by its sysfs
            // path, and a path used again at once would let a late "remove" read the
            // numbers of the device that has just come back there.
            appearance->port = "1-" + std::to_string(appearance->devnum);
            current[model.get()] = appearance.get();
            Appearance *added = appearance.get();
            appearances.push_back(std::move(appearance));
            post([this, added] { announce(*added); });
            return;
        }
        const auto found = current.find(model.get());
        if (found == current.end())
            return;
        Appearance *gone = found->second;
        current.erase(found);
        gone->present = false;
        for (auto &[handle, client] : gone->clients)
            for (auto &[endpoint, queue] : client.waiting)
                while (!queue.empty()) {
                    queue.front()->finish(-ESHUTDOWN);
                    client.completed.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
        post([this, gone] { withdraw(*gone); });
    }

    unsigned newDevnum()
    {
        const unsigned devnum = takeDevnum(devnums);
        if (!devnum)
            note("no device number is left on the bus: every one has been used by this emulation");
        devnums.insert(devnum);
        return devnum;
    }

    void post(std::function<void()> task)
    {
        tasks.push_back(std::move(task));
        changed.notify_all();
    }

    void runTasks()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // udev events sent while umockdev's worker is inside a handler (a device that
            // leaves the bus while it answers) can get lost: the bus waits for it to finish.
            changed.wait(lock, [this] { return (stopping || !tasks.empty()) && answering == 0; });
            if (tasks.empty())
                return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            working = true;
            lock.unlock();
            task();
            lock.lock();
            working = false;
            changed.notify_all();
        }
    }

    // On the bus thread: the node answers from now on, and sysfs and udev show the device.
    void announce(Appearance &appearance)
    {
        appearance.handler = umockdev_ioctl_base_new();
        connect(appearance, "handle-ioctl", G_CALLBACK(onIoctl));
        connect(appearance, "client-vanished", G_CALLBACK(onVanished));
        GError *error = nullptr;
        bool attached = false;
        onIoctlWorker([&] {
            attached = umockdev_testbed_attach_ioctl(testbed, appearance.devnode().c_str(), appearance.handler, &error);
        });
        if (!attached)
            note("attaching " + appearance.devnode() + " failed: " + (error ? error->message : "?"));
        g_clear_error(&error);
        const ZVKMatching identity = appearance.device->identity();
        add(appearance.port, appearance.devnum, identity.vendor, identity.product, interfaces);
    }

    // What a handler's signal carries to it. umockdev keeps a handler, and may call it, for
    // as long as a program's file of the node is open in its view, which can be after the
    // emulation has gone (it does not always hear a close): the state stays with the link.
    struct Link {
        std::shared_ptr<State> state;
        Appearance *appearance;
    };

    void connect(Appearance &appearance, const char *signal, GCallback callback)
    {
        g_signal_connect_data(
            appearance.handler, signal, callback, new Link{shared_from_this(), &appearance},
            [](gpointer link, GClosure *) { delete static_cast<Link *>(link); }, GConnectFlags(0));
    }

    // On the bus thread: udev hears of the removal, sysfs forgets the device. The node
    // stays, answering ENODEV, as a node whose device has gone does.
    void withdraw(Appearance &appearance) { remove(appearance.syspath(), interfaces); }

    // A device in sysfs with these interfaces below it. umockdev announces each with an
    // "add" event as soon as its own folder is written, before it writes the next one: a
    // program may hear the device while its interfaces are still being written.
    void add(const std::string &port, unsigned devnum, uint16_t vendor, uint16_t product,
             const std::vector<Interface> &below)
    {
        char devnode[64];
        std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03u", devnum);
        char description[2048];
        std::snprintf(description, sizeof description,
                      "P: /devices/usb1/%s\nN: %s\nE: DEVNAME=%s\nE: DEVTYPE=usb_device\n"
                      "E: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM=%03u\nA: busnum=1\nA: devnum=%u\n"
                      "A: idVendor=%04x\nA: idProduct=%04x\nA: speed=480\nA: bConfigurationValue=1\n"
                      "H: descriptors=%s\n",
                      port.c_str(), devnode + 5, devnode, devnum, devnum, vendor, product,
                      descriptorsHex(below, vendor, product).c_str());
        GError *error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, (description + interfacesDescription(port, below)).c_str(),
                                              &error))
            note(std::string("adding a device failed: ") + (error ? error->message : "?"));
        g_clear_error(&error);
    }

    // The interfaces of the active configuration below the device, as the kernel shows
    // them: numbers, endpoint folders and the link to a bound driver.
    static std::string interfacesDescription(const std::string &port, const std::vector<Interface> &below)
    {
        const auto hex = [](unsigned value) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", value & 0xFF);
            return std::string(digits);
        };
        std::string text;
        for (const Interface &interface : below) {
            text += "\nP: /devices/usb1/" + port + "/" + port + ":1." + std::to_string(interface.number)
                    + "\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nA: bInterfaceNumber=" + hex(interface.number)
                    + "\nA: bAlternateSetting= 0\nA: bNumEndpoints=" + hex(unsigned(interface.endpoints.size()))
                    + "\nA: bInterfaceClass=ff\n";
            for (const uint8_t address : interface.endpoints)
                text += "A: ep_" + hex(address) + "/bEndpointAddress=" + hex(address) + "\nA: ep_" + hex(address)
                        + "/type=Bulk\n";
            if (interface.heldByDriver)
                text += std::string("L: driver=../../../../bus/usb/drivers/") + BoundDriver + "\n";
        }
        return text;
    }

    void remove(const std::string &syspath, const std::vector<Interface> &below)
    {
        umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
        // umockdev takes the bus's link to the device away with it, but not those to its
        // interfaces, which would stand in the way of the next device on that port.
        const std::string port = syspath.substr(syspath.rfind('/') + 1);
        for (const Interface &interface : below)
            umockdev_testbed_remove_device(testbed,
                                           (syspath + "/" + port + ":1." + std::to_string(interface.number)).c_str());
        umockdev_testbed_remove_device(testbed, syspath.c_str());
    }

    // A marker in place of the last one. It has no interfaces, so its "add" event is the
    // last thing written for it: a program that has heard it finds the testbed left alone
    // until the next change, and may end, or clear the testbed, at once.
    void replaceMarker(unsigned devnum)
    {
        removeMarker();
        markerDevnum = devnum;
        add("1-" + std::to_string(devnum), devnum, EmulatedUsbfs::MarkerVendor, EmulatedUsbfs::MarkerProduct, {});
    }

    void removeMarker()
    {
        if (!markerDevnum)
            return;
        remove("/sys/devices/usb1/1-" + std::to_string(markerDevnum), {});
        std::lock_guard guard(mutex);
        devnums.erase(markerDevnum);
        markerDevnum = 0;
    }

    void note(const std::string &line) { kernelLog.push_back(line); }

    // --- The layout ---

    const Interface *interfaceNumbered(unsigned number) const
    {
        for (const Interface &interface : interfaces)
            if (interface.number == number)
                return &interface;
        return nullptr;
    }

    // The interface that owns the endpoint address (findintfep).
    int interfaceOwning(unsigned endpoint) const
    {
        if (endpoint & ~(DirectionIn | 0x0Fu))
            return -EINVAL;
        for (const Interface &interface : interfaces)
            if (std::find(interface.endpoints.begin(), interface.endpoints.end(), endpoint)
                != interface.endpoints.end())
                return interface.number;
        return -ENOENT;
    }

    uint8_t pipeOf(uint8_t endpoint) const
    {
        const auto &pipes = interfaces.front().endpoints;
        return static_cast<uint8_t>(std::find(pipes.begin(), pipes.end(), endpoint) - pipes.begin() + 1);
    }

    // --- Claims ---

    int claim(Appearance &appearance, Client &client, unsigned number)
    {
        if (number >= ClaimableInterfaces)
            return -EINVAL;
        if (client.claimed.test(number))
            return 0;
        const Interface *interface = interfaceNumbered(number);
        if (!interface)
            return -ENOENT;
        if (interface->heldByDriver)
            return -EBUSY;
        for (const auto &[handle, other] : appearance.clients)
            if (&other != &client && other.claimed.test(number))
                return -EBUSY;
        if (number == interfaces.front().number) {
            // Whoever holds the device's interface (another program, in the simulation's
            // terms one that refuses the open) keeps it.
            client.connection = appearance.device->openUSB();
            if (!client.connection)
                return -EBUSY;
        }
        client.claimed.set(number);
        return 0;
    }

    // checkintf: an interface used without a claim is claimed on the program's behalf.
    int checkInterface(Appearance &appearance, Client &client, int number)
    {
        if (number < 0)
            return number;
        if (static_cast<unsigned>(number) < ClaimableInterfaces && client.claimed.test(number))
            return 0;
        note("usbfs: process did not claim interface " + std::to_string(number) + " before use");
        return claim(appearance, client, static_cast<unsigned>(number));
    }

    // check_ctrlrecip: what Linux requires of a control request's recipient.
    int checkControlRecipient(Appearance &appearance, Client &client, uint8_t requestType, uint16_t index)
    {
        if ((requestType & 0x60) == 0x40)
            return 0;
        const unsigned target = index & 0xFF;
        switch (requestType & 0x1F) {
        case 2: {
            if ((target & ~DirectionIn) == 0)
                return 0;
            int owner = interfaceOwning(target);
            if (owner < 0)
                owner = interfaceOwning(target ^ DirectionIn);
            return checkInterface(appearance, client, owner);
        }
        case 1:
            return checkInterface(appearance, client, static_cast<int>(target));
        default:
            return 0;
        }
    }

    // --- URBs ---

    // Checks and queues the URB as usbfs does; endpoint is where it waits.
    int submit(Appearance &appearance, Client &client, UMockdevIoctlData *argument, uint8_t &endpoint)
    {
        auto urb = std::make_unique<Urb>();
        urb->header = resolve(argument, 0, sizeof(usbdevfs_urb));
        if (!urb->header)
            return -EFAULT;
        const usbdevfs_urb fields = urb->fields();
        urb->type = fields.type;
        urb->endpoint = fields.endpoint;
        urb->length = fields.buffer_length;
        urb->flags = fields.flags;
        if ((fields.flags & ~AllowedUrbFlags) || fields.buffer_length < 0 || (fields.buffer_length && !fields.buffer))
            return -EINVAL;
        const bool controlEndpoint = (fields.endpoint & ~DirectionIn) == 0;
        if (!(fields.type == USBDEVFS_URB_TYPE_CONTROL && controlEndpoint))
            if (const int error = checkInterface(appearance, client, interfaceOwning(fields.endpoint)))
                return error;
        if (urb->length > 0) {
            urb->buffer = resolve(urb->header.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->length));
            if (!urb->buffer)
                return -EFAULT;
        }
        switch (fields.type) {
        case USBDEVFS_URB_TYPE_CONTROL: {
            if (!controlEndpoint || urb->length < 8)
                return -EINVAL;
            const ZVKSetupPacket setup = setupOf(*urb);
            if (const int error = checkControlRecipient(appearance, client, setup.requestType, setup.index))
                return error;
            if (setup.length + 8 > urb->length)
                return -EINVAL;
            urb->in = (setup.requestType & DirectionIn) != 0;
            urb->endpoint = 0;
            break;
        }
        case USBDEVFS_URB_TYPE_BULK:
            urb->in = (fields.endpoint & DirectionIn) != 0;
            break;
        default: // the emulated device has no interrupt or isochronous endpoints
            return -EINVAL;
        }
        if (appearance.bytesInFlight + static_cast<uint64_t>(urb->length) > UsbfsMemoryLimit)
            return -ENOMEM;
        appearance.bytesInFlight += static_cast<uint64_t>(urb->length);
        endpoint = urb->endpoint;
        client.waiting[endpoint].push_back(std::move(urb));
        return 0;
    }

    static ZVKSetupPacket setupOf(const Urb &urb)
    {
        const uint8_t *at = urb.buffer->data;
        return {at[0], at[1], static_cast<uint16_t>(at[2] | at[3] << 8), static_cast<uint16_t>(at[4] | at[5] << 8),
                static_cast<uint16_t>(at[6] | at[7] << 8)};
    }

    // Puts the endpoint's waiting URBs on the wire in order, until one is left unanswered.
    // Called with the lock held; lets it go while the simulated device works, since the
    // device may leave the bus (and so call follow()) on the way.
    void carry(std::unique_lock<std::mutex> &lock, Appearance &appearance, Client &client, uint8_t endpoint)
    {
        for (;;) {
            auto &queue = client.waiting[endpoint];
            if (queue.empty() || queue.front()->stuck)
                return;
            UrbPointer urb = std::move(queue.front());
            queue.pop_front();
            if (!appearance.present) {
                complete(client, std::move(urb), -ESHUTDOWN);
                continue;
            }
            if (endpoint != 0 && appearance.halted.count(endpoint)) {
                complete(client, std::move(urb), -EPIPE);
                continue;
            }
            ZVKUSBConnection *connection = client.connection.get();
            if (!connection) {
                note("the emulation answers only a program that holds the first interface");
                complete(client, std::move(urb), -EPIPE);
                continue;
            }
            lock.unlock();
            size_t transferred = 0;
            const ZVKTransferResult result = transfer(*connection, *urb, transferred);
            lock.lock();
            if (result == ZVKTransferResult::Timeout && appearance.present) {
                urb->stuck = true;
                client.waiting[endpoint].push_front(std::move(urb));
                return;
            }
            if (result == ZVKTransferResult::Success) {
                const int actual = static_cast<int>(transferred);
                const bool shortNotOk = (urb->flags & USBDEVFS_URB_SHORT_NOT_OK) && urb->in && endpoint != 0;
                const int expected = endpoint == 0 ? urb->length - 8 : urb->length;
                complete(client, std::move(urb), shortNotOk && actual < expected ? -EREMOTEIO : 0, actual);
            } else if (!appearance.present) {
                complete(client, std::move(urb), -ESHUTDOWN);
            } else {
                // The device answered with a STALL handshake: a bulk endpoint stays halted.
                if (endpoint != 0)
                    appearance.halted.insert(endpoint);
                complete(client, std::move(urb), -EPIPE);
            }
        }
    }

    ZVKTransferResult transfer(ZVKUSBConnection &connection, Urb &urb, size_t &transferred)
    {
        const std::span<uint8_t> bytes = urb.bytes();
        if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
            const ZVKSetupPacket setup = setupOf(urb);
            return connection.control(setup, bytes.subspan(8, setup.length), transferred);
        }
        const uint8_t pipe = pipeOf(urb.endpoint);
        return urb.in ? connection.readPipe(pipe, bytes, transferred) : connection.writePipe(pipe, bytes, transferred);
    }

    void complete(Client &client, UrbPointer urb, int status, int actual = 0)
    {
        urb->finish(status, actual);
        client.completed.push_back(std::move(urb));
    }

    Result reap(Appearance &appearance, Client &client, UMockdevIoctlData *argument, UrbPointer &reaped)
    {
        if (client.completed.empty())
            return {-1, appearance.present ? EAGAIN : ENODEV};
        reaped = std::move(client.completed.front());
        client.completed.pop_front();
        appearance.bytesInFlight -= static_cast<uint64_t>(reaped->length);
        const Data pointer = resolve(argument, 0, sizeof(void *));
        if (!pointer || !umockdev_ioctl_data_set_ptr(pointer.get(), 0, reaped->header.get()))
            return {-1, EFAULT};
        return {};
    }

    Result discard(std::unique_lock<std::mutex> &lock, Appearance &appearance, Client &client,
                   UMockdevIoctlData *argument)
    {
        uintptr_t address = 0;
        std::memcpy(&address, argument->data, std::min<size_t>(sizeof address, size_t(argument->data_len)));
        for (auto &[endpoint, queue] : client.waiting) {
            const auto found = std::find_if(queue.begin(), queue.end(),
                                            [&](const UrbPointer &urb) { return urb->address() == address; });
            if (found == queue.end())
                continue;
            const bool head = found == queue.begin();
            UrbPointer urb = std::move(*found);
            queue.erase(found);
            complete(client, std::move(urb), -ECONNRESET);
            if (head)
                carry(lock, appearance, client, endpoint);
            return {};
        }
        return {-1, EINVAL};
    }

    // --- ioctl ---

    static unsigned readUnsigned(UMockdevIoctlData *argument)
    {
        const Data value = resolve(argument, 0, sizeof(unsigned));
        unsigned number = ~0u;
        if (value)
            std::memcpy(&number, value->data, sizeof number);
        return number;
    }

    static Result fromError(int error) { return error ? Result{-1, -error} : Result{}; }

    Result ioctl(Appearance &appearance, UMockdevIoctlClient *handle, UrbPointer &reaped)
    {
        std::unique_lock lock(mutex);
        if (ended)
            return {-1, ENODEV};
        Client &client = appearance.clients[handle];
        const unsigned long request = umockdev_ioctl_client_get_request(handle);
        UMockdevIoctlData *argument = umockdev_ioctl_client_get_arg(handle);
        // Reaping goes on after the device has gone; everything else fails then.
        if (request == USBDEVFS_REAPURBNDELAY)
            return reap(appearance, client, argument, reaped);
        if (!appearance.present)
            return {-1, ENODEV};
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const Data out = resolve(argument, 0, sizeof Capabilities);
            if (!out)
                return {-1, EFAULT};
            std::memcpy(out->data, &Capabilities, sizeof Capabilities);
            return {};
        }
        case USBDEVFS_CLAIMINTERFACE:
            return fromError(claim(appearance, client, readUnsigned(argument)));
        case USBDEVFS_RELEASEINTERFACE: {
            const unsigned number = readUnsigned(argument);
            if (number >= ClaimableInterfaces || !client.claimed.test(number))
                return {-1, EINVAL};
            client.claimed.reset(number);
            if (number == interfaces.front().number)
                client.connection.reset();
            return {};
        }
        case USBDEVFS_SUBMITURB: {
            uint8_t endpoint = 0;
            if (const int error = submit(appearance, client, argument, endpoint))
                return fromError(error);
            carry(lock, appearance, client, endpoint);
            return {};
        }
        case USBDEVFS_DISCARDURB:
            return discard(lock, appearance, client, argument);
        case USBDEVFS_CLEAR_HALT: {
            const unsigned endpoint = readUnsigned(argument);
            if (const int error = checkInterface(appearance, client, interfaceOwning(endpoint)))
                return fromError(error);
            appearance.halted.erase(static_cast<uint8_t>(endpoint));
            if (client.connection)
                client.connection->clearPipeStallBothEnds(pipeOf(static_cast<uint8_t>(endpoint)));
            return {};
        }
        case USBDEVFS_RESET:
            appearance.halted.clear();
            return {};
        case USBDEVFS_GETDRIVER: {
            const Data out = resolve(argument, 0, sizeof(usbdevfs_getdriver));
            if (!out)
                return {-1, EFAULT};
            auto &driver = *reinterpret_cast<usbdevfs_getdriver *>(out->data);
            const Interface *interface = interfaceNumbered(driver.interface);
            const bool ours = std::any_of(appearance.clients.begin(), appearance.clients.end(), [&](const auto &entry) {
                return driver.interface < ClaimableInterfaces && entry.second.claimed.test(driver.interface);
            });
            if (!interface || (!interface->heldByDriver && !ours))
                return {-1, ENODATA};
            std::snprintf(driver.driver, sizeof driver.driver, "%s", interface->heldByDriver ? BoundDriver : "usbfs");
            return {};
        }
        default: {
            char line[64];
            std::snprintf(line, sizeof line, "unhandled ioctl 0x%lX", request);
            note(line);
            return {-1, ENOTTY};
        }
        }
    }

    void vanished(Appearance &appearance, UMockdevIoctlClient *handle)
    {
        std::lock_guard guard(mutex);
        if (ended)
            return;
        const auto found = appearance.clients.find(handle);
        if (found == appearance.clients.end())
            return;
        for (auto &[endpoint, queue] : found->second.waiting)
            for (const auto &urb : queue)
                appearance.bytesInFlight -= static_cast<uint64_t>(urb->length);
        for (const auto &urb : found->second.completed)
            appearance.bytesInFlight -= static_cast<uint64_t>(urb->length);
        appearance.clients.erase(found);
    }

    // Ends the emulation once no handler is under way: what umockdev calls from now on
    // finds nothing, and the devices and URBs go now, not with the last link.
    void end()
    {
        std::unique_lock lock(mutex);
        ended = true;
        changed.wait(lock, [this] { return answering == 0; });
        for (const auto &appearance : appearances) {
            appearance->clients.clear();
            appearance->device.reset();
        }
        current.clear();
        bus.reset();
    }

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *handle, gpointer data)
    {
        const auto &link = *static_cast<Link *>(data);
        Appearance &appearance = *link.appearance;
        // A reaped URB stays alive until its memory has gone back to the program.
        UrbPointer reaped;
        State &state = *link.state;
        {
            std::lock_guard guard(state.mutex);
            ++state.answering;
        }
        const Result result = state.ioctl(appearance, handle, reaped);
        umockdev_ioctl_client_complete(handle, result.value, result.error);
        std::lock_guard guard(state.mutex);
        --state.answering;
        state.changed.notify_all();
        return TRUE;
    }

    static void onVanished(UMockdevIoctlBase *, UMockdevIoctlClient *handle, gpointer data)
    {
        const auto &link = *static_cast<Link *>(data);
        link.state->vanished(*link.appearance, handle);
    }
};

std::string UsbfsLayoutName(UsbfsLayout layout)
{
    switch (layout) {
    case UsbfsLayout::SingleInterface:
        return "SingleInterface";
    case UsbfsLayout::SecondEmptyInterface:
        return "SecondEmptyInterface";
    case UsbfsLayout::FirstInterfaceHeldByDriver:
        return "FirstInterfaceHeldByDriver";
    }
    return "?";
}

bool EmulatedUsbfs::available()
{
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

void EmulatedUsbfs::prepareProcess()
{
    if (!available() || preparedTestbed)
        return;
    if (!std::strstr(std::getenv("LD_PRELOAD"), "libzvk-umockdev-fdlock"))
        std::fprintf(stderr, "the emulated usbfs: umockdev's descriptor tables are unlocked (see "
                             "tests/support/UmockdevFdLock.c); run the program through tests/support/under-umockdev\n");
    // umockdev makes the testbed's folder in GLib's temporary folder, which GLib takes from
    // TMPDIR once, on its first use. A test program's main may point TMPDIR at a folder of
    // its own that it removes as main returns, while the threads that write and read the
    // testbed (an emulation's, umockdev's, libusb's) still run; under-umockdev names a
    // folder that goes only once the program has ended, and GLib is given that one.
    if (const char *outliving = std::getenv("ZVK_UMOCKDEV_TMPDIR"); outliving && *outliving) {
        const char *set = std::getenv("TMPDIR");
        const std::optional<std::string> before = set ? std::optional<std::string>(set) : std::nullopt;
        setenv("TMPDIR", outliving, 1);
        const std::string taken = g_get_tmp_dir();
        if (before)
            setenv("TMPDIR", before->c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (taken != outliving)
            std::fprintf(stderr,
                         "the emulated usbfs: GLib had read its temporary folder (%s) before the testbed was "
                         "made, so the testbed may go before the program ends\n",
                         taken.c_str());
    }
    preparedTestbed = umockdev_testbed_new();
}

EmulatedUsbfs::EmulatedUsbfs(std::shared_ptr<ZVKSimulatedPlatform> bus, UsbfsLayout layout)
    : state_(std::make_shared<State>())
{
    state_->bus = std::move(bus);
    state_->interfaces = interfacesOf(layout);
    state_->testbed = processTestbed();
    static std::once_flag workerFound;
    std::call_once(workerFound, [testbed = state_->testbed] { findIoctlWorker(testbed); });
    state_->thread = std::thread([state = state_.get()] { state->runTasks(); });
    state_->bus->setWatcher(
        [state = state_.get()](ZVKNotice notice, const std::shared_ptr<ZVKSimulatedDevice> &device) {
            state->follow(notice, device);
        });
}

EmulatedUsbfs::~EmulatedUsbfs()
{
    state_->bus->setWatcher(nullptr);
    {
        std::lock_guard guard(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    state_->thread.join();
    // The next emulation of the process starts with an empty bus.
    state_->removeMarker();
    for (const auto &[model, appearance] : state_->current)
        state_->withdraw(*appearance);
    onIoctlWorker([this] {
        for (const auto &appearance : state_->appearances) {
            if (!appearance->handler)
                continue;
            umockdev_testbed_detach_ioctl(state_->testbed, appearance->devnode().c_str(), nullptr);
            g_object_unref(appearance->handler);
        }
    });
    state_->end();
}

UMockdevTestbed *EmulatedUsbfs::testbed()
{
    return processTestbed();
}

void EmulatedUsbfs::waitQuiet()
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->tasks.empty() && !state_->working; });
}

void EmulatedUsbfs::addMarker()
{
    std::lock_guard guard(state_->mutex);
    state_->post([state = state_.get(), devnum = state_->newDevnum()] { state->replaceMarker(devnum); });
}

std::string EmulatedUsbfs::kernelLog() const
{
    std::lock_guard guard(state_->mutex);
    std::string text;
    for (const auto &line : state_->kernelLog)
        text += line + "\n";
    return text;
}
