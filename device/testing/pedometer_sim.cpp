/*
 * Runs the virtual pedometer. Start loads or builds the PedometerState, wraps it in a
 * PedometerEngine, opens a raw pseudo-terminal pair, registers the terminal's path as a virtual
 * port and starts Serve on its own thread. Serve reads host bytes from the master side and delays
 * them as the emulated line would. It then hands them to the engine under m_mutex and writes the
 * answer chunks back through SendPaced. A byte that Stop writes to the m_wake pipe ends every wait
 * and poll of that thread; Stop then joins it, and Unplug closes the terminal, the same path an
 * injected unplug takes from inside the thread.
 */
#include "device/testing/pedometer_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/logging.h"
#include "platform/files.h"

namespace podrix::sim {
namespace {

constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// Throttled sends go out in pieces of this many bytes, each written only once the emulated line
// would have carried it, so the host sees a steady trickle rather than one burst.
constexpr std::size_t kPieceBytes = 32;
constexpr int kStallMs = 1000;  // a host that stops reading for this long loses the answer

// Monotonic nanoseconds: every pacing deadline in this file is on this scale, so changes to the
// wall clock do not disturb the pacing.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The state file, read whole; it is small (3000 hour lines at most).
bool ReadStateFile(const std::string& path, std::string& text, std::string* why) {
    // The refusal tells a file that is not a regular file apart from one that cannot be opened at
    // all, for the message.
    FileRefusal refusal = FileRefusal::kNone;
    auto reader = platform::FileReader::Open(path, FileLinks::kFollow, &refusal);
    if (!reader) {
        *why = path + ": cannot be opened" +
               (refusal == FileRefusal::kNotRegular ? " (not a regular file)" : "");
        return false;
    }
    char buffer[8192];
    // Read returns 0 both at the end and on failure; Failed afterwards tells the two apart.
    for (std::size_t n; (n = reader->Read(buffer, sizeof buffer)) > 0;) {
        text.append(buffer, n);
        // Checked after each chunk is appended, so anything past 1 MiB (1 << 20 bytes) is refused
        // without reading the rest.
        if (text.size() > (1u << 20)) {
            *why = path + ": too large for a pedometer state";
            return false;
        }
    }
    if (reader->Failed()) {
        *why = path + ": " + reader->Error();
        return false;
    }
    return true;
}

}  // namespace

PedometerSim::PedometerSim(SimOptions options) : m_options(std::move(options)) {}

PedometerSim::~PedometerSim() {
    Stop();
}

bool PedometerSim::Start(std::string* error) {
    // Every failure goes through Stop, which closes whatever was opened so far; no thread has been
    // started yet, so its join is skipped.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        Stop();
        return false;
    };
    std::string why;
    if (m_options.baud < 300 || m_options.baud > 4000000)
        return fail("baud must be 300 to 4000000");
    const std::string& stateFile = m_options.stateFile;
    // A named state file that RegularFileSize accepts is loaded, and the device fields of the
    // options are then unused; otherwise the pedometer is built from those fields, which must
    // first pass ValidateConfig.
    if (!stateFile.empty() && platform::RegularFileSize(stateFile, FileLinks::kFollow)) {
        std::string text;
        if (!ReadStateFile(stateFile, text, &why)) return fail(why);
        m_state = PedometerState::Parse(text, &why);
        if (!m_state) return fail(stateFile + ": " + why);
    } else {
        if (!ValidateConfig(m_options.device, &why)) return fail(why);
        m_state = std::make_unique<PedometerState>(m_options.device);
    }
    // Applied to a loaded state as well as a new one, so a saved device can be moved forward with
    // the records of the skipped time filled in.
    m_state->AdvanceClock(m_options.advanceSeconds);
    m_engine = std::make_unique<PedometerEngine>(*m_state, m_options.device.seed);
    m_engine->SetFaults(m_options.faults);

    // The usual POSIX order for a pty: open the master, grant and unlock the slave, then ask for
    // the slave's path.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) return fail("ptsname failed");
    m_devicePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) return fail("cannot open " + m_devicePath + ": " + std::strerror(errno));
    // Raw mode goes on the slave, the side the host opens; the master is made non-blocking so that
    // a host which stops reading makes writes fail with EAGAIN instead of hanging the thread.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);  // no echo, no line editing: a serial line carries bytes as they are
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Stop writes one byte to this pipe and nothing reads it back, so it stays readable and every
    // later poll or ppoll of the thread returns at once.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe2 failed");

    m_registration = platform::RegisterVirtualPort(m_options.portNumber, m_devicePath,
                                                   m_options.description, &why);
    if (!m_registration) return fail(why);
    // Copied out so PortText and PortNumber still answer after Unplug has dropped the
    // registration.
    m_portText = m_registration->PortText();
    m_portNumber = m_registration->PortNumber();
    // Started last, because Serve uses the engine, the descriptors and the port text, all of which
    // are set by now.
    m_thread = std::thread([this] { Serve(); });
    return true;
}

// Called by the serving thread on an injected unplug and by Stop after the join; the descriptors
// set to -1 make a second call close nothing.
void PedometerSim::Unplug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registration.reset();  // first, so watchers see the removal before the line drops
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = m_slave = -1;
    m_unplugged = true;
}

void PedometerSim::Stop() {
    // Set before the wake byte, so the woken thread sees it and leaves its loop.
    m_stopping = true;
    if (m_wake[1] >= 0) {
        const char c = 1;
        (void)!::write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    Unplug();
    // Closed last, after the thread that polls them has ended; -1 makes a repeated Stop skip them.
    for (int& fd : m_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool PedometerSim::SaveState(std::string* error) {
    if (m_options.stateFile.empty()) return true;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_state) return true;
        m_state->Now();  // the records up to this moment
        text = m_state->Serialize();
    }
    // The text was built under the lock, but the write happens outside it, so the serving thread
    // is held up only while the text is built.
    platform::FileError failure;
    if (platform::WriteFileAtomically(m_options.stateFile, text, &failure)) return true;
    if (error != nullptr)
        *error = m_options.stateFile + ": " + failure.step + ": " + failure.reason;
    return false;
}

void PedometerSim::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_engine) m_engine->SetFaults(faults);
}

std::uint64_t PedometerSim::BytesSent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine ? m_engine->BytesSent() : 0;
}

// Sleeps toward the monotonic deadline; ppoll returns a positive count only when the wake pipe
// turns readable, meaning Stop has begun. A timeout or an interruption goes round again and
// recomputes what is left.
bool PedometerSim::WaitUntil(std::int64_t deadlineNs) {
    for (;;) {
        const std::int64_t left = deadlineNs - NowNs();
        if (left <= 0) return !m_stopping;
        timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd p{m_wake[0], POLLIN, 0};
        if (::ppoll(&p, 1, &ts, nullptr) > 0) return false;
    }
}

bool PedometerSim::SendPaced(const std::vector<std::uint8_t>& bytes) {
    // Ten bits per byte: at 115200 baud this is 10000000000 / 115200 = 86805 ns after integer
    // division; Start has already checked that the baud is at least 300.
    const std::int64_t nsPerByte = 1000000000LL * kBitsPerByte / m_options.baud;
    std::size_t done = 0;
    // The line cannot be busy in the past, so after an idle spell pacing restarts from now, while
    // back-to-back sends queue behind each other. At 115200 baud a 32-byte piece moves the free
    // time on by 32 × 86805 ns, about 2.8 ms.
    m_txFreeNs = std::max(m_txFreeNs, NowNs());
    while (done < bytes.size()) {
        std::size_t piece = bytes.size() - done;
        if (m_options.throttle) {
            piece = std::min(piece, kPieceBytes);
            // A byte reaches the host when its last bit is on the wire.
            m_txFreeNs += static_cast<std::int64_t>(piece) * nsPerByte;
            if (!WaitUntil(m_txFreeNs)) return false;
        }
        // Without throttle the whole remainder goes in one write; a short write leaves the rest
        // for the next turn of the loop.
        ssize_t n = ::write(m_master, bytes.data() + done, piece);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN means the pty buffer is full because the host is not reading; any other error
        // ends this send.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p[2] = {{m_master, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        // Waits up to kStallMs for room; a timeout, a poll error or the wake pipe all end the
        // send.
        if (::poll(p, 2, kStallMs) <= 0 || (p[1].revents & POLLIN)) {
            // Nobody reads: drop the rest, as a device's transmitter would.
            ::tcflush(m_slave, TCIFLUSH);
            // After a stall the thread keeps serving with the rest of this answer lost; false only
            // when Stop is under way.
            return !m_stopping;
        }
    }
    return true;
}

void PedometerSim::Serve() {
    std::vector<std::uint8_t> buffer(4096);
    const std::int64_t nsPerByte = 1000000000LL * kBitsPerByte / m_options.baud;
    while (!m_stopping) {
        pollfd p[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // No timeout: the thread sleeps until the host writes or Stop wakes it.
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[1].revents & POLLIN) break;
        if (!(p[0].revents & POLLIN)) continue;
        ssize_t n = ::read(m_master, buffer.data(), buffer.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // Not expected while the slave side is held open; never spin on it.
            if (!WaitUntil(NowNs() + 10000000LL)) break;
            continue;
        }
        if (n <= 0) continue;
        if (m_options.throttle) {
            // Reception is paced too: the engine sees the bytes only once the last of them would
            // have arrived. At 115200 baud, 64 bytes wait about 5.6 ms from the later of now and
            // the end of the previous batch.
            m_rxFreeNs = std::max(m_rxFreeNs, NowNs()) + n * nsPerByte;
            if (!WaitUntil(m_rxFreeNs)) break;
        }
        EngineOutput out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_engine->Receive(buffer.data(), static_cast<std::size_t>(n), out);
        }
        bool running = true;
        for (const OutChunk& chunk : out.chunks) {
            // A chunk's delay comes from the slow setting; a stop during it abandons the remaining
            // chunks.
            if (chunk.delayMs > 0 && !WaitUntil(NowNs() + chunk.delayMs * 1000000LL)) {
                running = false;
                break;
            }
            if (!SendPaced(chunk.bytes)) {
                running = false;
                break;
            }
        }
        // An injected unplug takes effect once the chunks before it were sent, and the thread ends
        // here.
        if (out.unplug) {
            podrix::LogInfo("pedometer-sim: %s pulled out after %llu bytes", m_portText.c_str(),
                            static_cast<unsigned long long>(BytesSent()));
            Unplug();
            break;
        }
        if (!running) break;
    }
}

}  // namespace podrix::sim
