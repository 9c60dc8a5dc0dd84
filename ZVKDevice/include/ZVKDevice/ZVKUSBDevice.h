#pragma once
// ZVKUSBDevice: the ZVK7210 loop device on USB (vendor 0x308A, product 0x0104).
//
// The device is driven by vendor control requests on pipe 0, each answered by an 8-byte
// record (or, for the status queries, by the data itself), and moves loop audio and
// firmware over bulk IN (pipe 1) and bulk OUT (pipe 2). Batches (import, export, erase,
// firmware) run on a worker thread, hold the device lock for their whole run and call
// their callbacks there.

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDevice.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class ZVKService;
class ZVKUSBConnection;
enum class ZVKTransferResult;
struct ZVKSetupPacket;

// The command vocabulary of the loop device: the code travels in the request-type byte
// of the SETUP packet; the request byte is always ZVKUSBRequest.
namespace ZVKUSBCommand {
inline constexpr uint8_t ImportLoop = 0xE1;     // 225: send a loop's audio on pipe 1
inline constexpr uint8_t OpenSlot = 0xE2;       // 226: open a slot for writing
inline constexpr uint8_t AnnounceLength = 0xE3; // 227: length of the audio that follows on pipe 2
inline constexpr uint8_t EnterUpdate = 0xE4;    // 228: 'p': re-enter in 'b'; 'b': open the update
inline constexpr uint8_t ImageSent = 0xE5;      // 229: the image is in; the check record follows
inline constexpr uint8_t BlankUpdate = 0xE7;    // 231: first step of an update begun in 'b'
inline constexpr uint8_t Busy = 0xE8;           // 232: is the device busy
inline constexpr uint8_t Stage = 0xE9;          // 233: stage query, first step of a status read
inline constexpr uint8_t Remaining = 0xEA;      // 234: free-space count and version text
inline constexpr uint8_t LoopsLow = 0xEB;       // 235: loop entries of slots 1 to 10
inline constexpr uint8_t LoopsHigh = 0xEC;      // 236: loop entries of slots 11 to 20
inline constexpr uint8_t Erase = 0xED;          // 237: erase a slot
inline constexpr uint8_t Stop = 0xEF;           // 239: stop the transfer under way
} // namespace ZVKUSBCommand

inline constexpr uint8_t ZVKUSBRequest = 0x2A;
inline constexpr uint16_t ZVKUSBAnswerLength = 8;
inline constexpr uint16_t ZVKUSBLoopTableAnswerLength = 60;
inline constexpr uint8_t ZVKUSBReadPipe = 1;
inline constexpr uint8_t ZVKUSBWritePipe = 2;
// Progress of a loop transfer is reported in pieces of at most this many bytes.
inline constexpr uint32_t ZVKUSBChunkSize = 1024;
inline constexpr size_t ZVKUSBCheckRecordLength = 36;

// Stages the device reports in its answer to the stage query.
inline constexpr char ZVKUSBStageUpdate = 'b'; // update mode: factory-blank or waiting for firmware
inline constexpr char ZVKUSBStageNormal = 'p'; // normal operation
// The status byte with which the device refuses a command (or, for the busy query, is busy).
inline constexpr char ZVKUSBRefused = 'N';

// The 8-byte answer record of every command but the three status queries.
struct ACK7210 {
    std::array<uint8_t, 4> tag{}; // not interpreted
    int8_t status = 0;            // ZVKUSBRefused: the command was refused
    int8_t stage = 0;             // in the answer to the stage query
    uint8_t counter = 0;          // in the answer to the busy query
    uint8_t spare = 0;

    // Reads the record from the first 8 bytes; missing bytes read as 0.
    static ACK7210 fromBytes(std::span<const uint8_t> bytes);
    bool accepted() const { return status != ZVKUSBRefused; }
};

// A command counts as accepted when an answer came and did not refuse it.
inline bool ZVKUSBAccepted(const std::optional<ACK7210> &answer)
{
    return answer && answer->accepted();
}

// How loop audio moves on a bulk pipe: in transfers of transferBytes (the last of a loop
// asks for exactly what is left), with up to inFlight of them queued on the pipe at once,
// completed and reported in order. The device sees the same packets either way.
struct ZVKUSBBulkPlan {
    uint32_t transferBytes = 64 * 1024;
    unsigned inFlight = 4;

    // Keeps a high-speed bus busy: the next transfers wait on the pipe while one moves.
    static ZVKUSBBulkPlan pipelined() { return {}; }
    // One 1024-byte transfer at a time, each waited for before the next is sent.
    static ZVKUSBBulkPlan oneAtATime() { return {1024, 1}; }
    // The sizes a device can take: transfers of whole 512-byte packets (an IN transfer
    // that ends inside a packet would overflow), and no more queued than the 16 MiB that
    // Linux lets one program have in USB transfers by default.
    bool valid() const;
    bool operator==(const ZVKUSBBulkPlan &) const = default;
};

// A firmware update waiting to be completed.
struct ZVKFirmwareFlash {
    std::vector<uint8_t> firmware;
    std::function<void(bool accepted)> completion;
};

class ZVKUSBDevice : public ZVKDevice {
public:
    // What `operation` holds while a batch runs.
    enum Operation : int32_t { NoOperation = 0, FirmwareOperation = 1, ImportOperation = 2, ExportOperation = 3 };

    // How long an update begun in normal operation waits for the device to come back in
    // update mode before it gives up.
    static constexpr double FirmwareReentryTimeout = 120.0;
    // Pause after each accepted erase.
    static constexpr double ErasePause = 0.025;
    // Pauses of the second half of a firmware update: after opening it, after the image.
    static constexpr double FirmwareOpenPause = 8.0;
    static constexpr double FirmwareImagePause = 1.0;

    // Callback types. Batch callbacks run on the batch's worker thread under the device lock.
    using ChunkCallback = std::function<void(uint32_t bytes, uint8_t slotOrAddress)>;
    using ImportProgress = std::function<void(uint32_t total, uint8_t slot)>;
    // The loop's WAV file, or nothing when it could not be read.
    using ImportPartialCompletion = std::function<void(std::optional<std::vector<uint8_t>> wave, uint8_t slot)>;
    using ExportProgress = std::function<void(uint32_t total, uint8_t address)>;
    // Bytes written for the record filed under slot, 0 on failure.
    using ExportPartialCompletion = std::function<void(uint32_t written, uint8_t slot)>;
    // The number of loops imported, written or erased.
    using BatchCompletion = std::function<void(uint8_t count)>;

    static std::unique_ptr<ZVKUSBDevice> device();
    ZVKUSBDevice();
    ~ZVKUSBDevice() override;

    bool uart() const override;
    uint16_t vendor() const override;
    uint16_t product() const override;
    uint16_t statusFrequency() const override;

    // --- Connection ---

    void plugged(ZVKServiceIterator &iterator) override;
    void unplugged(ZVKServiceIterator &iterator) override;
    bool factoryBlank() override;
    bool disconnected() override;
    void cancelTransfer() override;

    bool cancel() const { return cancel_; }
    int32_t operation() const { return operation_; }

    // --- Status and loop table ---

    // Reads the status (free space, version and, when asked, the loop table); nothing when
    // any answer is missing, the version text does not parse or the loop table describes
    // more audio than the device can hold (logged once per read).
    std::optional<ZVKStatus> status(bool withLoops);
    void timer(bool repeat) override;
    std::optional<ZVKLoopTable> loops();
    uint32_t remaining(); // 0 when the read fails
    // Runs the query on a worker thread and calls back there; false without a callback.
    bool loops(std::function<void(std::optional<ZVKLoopTable>)> callback);
    bool remaining(std::function<void(uint32_t)> callback);
    std::shared_ptr<const ZVKFirmwareVersion> version() override;
    std::string name() override;
    bool busy() override;

    // --- Batches ---

    // Imports the slots in list order on a worker thread; false (and no callback) when
    // busy, a callback is missing or the list is empty.
    bool importLoops(std::vector<uint8_t> slots, ImportProgress progress, ImportPartialCompletion partialCompletion,
                     BatchCompletion completion);
    // Writes the records in ascending slot order on a worker thread; false (and no
    // callback) when busy, a callback is missing or there are no records.
    bool exportLoops(std::map<uint8_t, ExportInfo> infos, ExportProgress progress,
                     ExportPartialCompletion partialCompletion, BatchCompletion completion);
    bool eraseLoops(std::vector<uint8_t> slots, BatchCompletion completion);
    // Starts an update: completion(true) once the device has taken the image.
    bool flashFirmware(std::vector<uint8_t> image, std::function<void(bool)> completion) override;

    // --- Bulk plan ---

    // The plan of the next loop transfers (pipelined unless set); false, and the plan
    // unchanged, when it is not valid. A transfer under way keeps its plan.
    bool setBulkPlan(ZVKUSBBulkPlan plan);
    ZVKUSBBulkPlan bulkPlan() const;

protected:
    // The driver's own steps, which the batches, polls and queries above are made of.

    // --- Transport ---

    // A control request; the answer's bytes (length of them, unsent bytes read as 0) or
    // nothing when there is no connection, no answer or a time-out.
    std::optional<std::vector<uint8_t>> control(uint8_t code, uint8_t request, uint16_t value, uint16_t index,
                                                uint16_t length);
    std::optional<ACK7210> control(uint8_t code, uint8_t request, uint16_t value, uint16_t index);
    std::optional<ACK7210> control(uint8_t code, uint16_t value, uint16_t index);
    std::optional<ACK7210> control(uint8_t code);
    // The control request with the count of bytes the device sent.
    std::optional<std::vector<uint8_t>> control(const ZVKSetupPacket &setup, size_t &received);
    // Bulk IN of exactly length bytes; nothing on a failed or short transfer, length 0 or
    // no connection.
    std::optional<std::vector<uint8_t>> read(uint32_t length);
    // Bulk IN that fills the caller's buffer exactly; false otherwise.
    bool read(std::span<uint8_t> into);
    // Bulk OUT of all the bytes; false when empty, failed, short or not connected.
    bool write(std::span<const uint8_t> data);
    void abortBulkTransfer(uint8_t pipe, bool clearPipeStall = false);

    // --- Connection ---

    // Opens the connection to the service, closing any open one first.
    bool core(ZVKService &service);
    void decore();

    uint8_t autoincrement() const;
    void setAutoincrement(uint8_t value);

    // --- Status and loop table ---

    // True while a batch runs, when the device refuses or does not answer the busy query.
    // In update mode the device is never busy. counterChanged, when given and answered,
    // tells whether the busy answer's counter differs from autoincrement.
    bool busy(bool *counterChanged);
    // Adds the loops described by a 60-byte loop-table answer whose first entry is the
    // slot at firstAddress; entries with samples, tempo or channel 0 are empty slots.
    static void addLoops(ZVKLoopTable &table, std::span<const uint8_t> answer, int32_t firstAddress);

    // --- One slot at a time ---

    // Reads one loop and gives it as a WAV file; chunk is called after every chunk with
    // its length and the slot.
    std::optional<std::vector<uint8_t>> importLoop(uint8_t slot, const ChunkCallback &chunk);
    // Writes the record's audio into its slot; chunk is called after every chunk with its
    // length and the loop address. The bytes written, 0 on failure.
    uint32_t exportLoop(const ExportInfo &info, const ChunkCallback &chunk);
    bool eraseLoop(uint8_t slot);

    // --- Firmware ---

    bool beginFirmwareUpdate();
    bool completeFirmwareUpdate();
    // The update waiting for its second half, present from its start until it ends; read
    // and written under the device lock.
    const std::optional<ZVKFirmwareFlash> &flash() const { return flash_; }
    void setFlash(std::optional<ZVKFirmwareFlash> flash);
    // The record sent after the image: its length (4 bytes, little-endian) and SHA-256.
    static std::optional<std::array<uint8_t, ZVKUSBCheckRecordLength>> checkRecord(std::span<const uint8_t> image);

private:
    // A status query (value 1, index 0): its whole answer, or nothing when any byte is missing.
    std::optional<std::vector<uint8_t>> query(uint8_t code, uint16_t length);
    // Whether a transfer on the pipe succeeded; a time-out is logged and clears the pipe's stall.
    bool succeeded(ZVKTransferResult result, uint8_t pipe);
    // Moves total bytes on the pipe under the bulk plan: submit(offset, length) queues one
    // transfer, and moved(bytes) hears of every ZVKUSBChunkSize bytes (the last piece may
    // be shorter) as they complete, in order. A cancel stops it before its next
    // submission; a cancel, a failed submission or a failed or short transfer discards what
    // is still in flight. True when every byte moved.
    bool stream(uint8_t pipe, size_t total, const std::function<bool(size_t offset, size_t length)> &submit,
                const std::function<void(uint32_t bytes)> &moved);
    // Sets operation on the caller's thread, before the batch's worker is queued, unless the
    // device is busy: so busy answers true at once, and a second batch asked for while the
    // first still waits for its worker is refused instead of queued behind it.
    bool claimBatch(Operation operation);
    // Runs the claimed batch on the calling worker under the device lock: step(i) handles
    // item i and answers whether it counted. A cancel seen between steps stops the transfer,
    // aborting abortPipe. Unless busyThroughCompletion, operation is back to 0 before completion.
    void runBatch(size_t steps, const std::function<bool(size_t)> &step, std::optional<uint8_t> abortPipe,
                  bool busyThroughCompletion, const BatchCompletion &completion);
    // Adds each chunk to the batch's running total and reports it until the batch is cancelled.
    ChunkCallback runningTotal(uint32_t &total, const ImportProgress &progress);
    void stopTransfer(std::optional<uint8_t> abortPipe);
    void failFirmwareUpdate(const std::function<void(bool)> &completion);
    void armFirmwareReentryTimeout();

    uint8_t autoincrement_ = 0;
    std::atomic<bool> cancel_ = false;
    std::atomic<int32_t> operation_ = NoOperation;
    std::optional<ZVKFirmwareFlash> flash_;
    // Counts updates, so a re-entry time-out only ends the update that armed it.
    uint64_t flashGeneration_ = 0;
    std::unique_ptr<ZVKUSBConnection> connection_;
    mutable std::mutex planMutex_;
    ZVKUSBBulkPlan plan_;
};
