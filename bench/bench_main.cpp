// brindle-bench: how fast a dump goes, in simulated time, beside the floors
// that the hardware sets. Prints figures; decides nothing.
#include <sys/resource.h>

#include <simavr/sim_avr.h>
#include <simavr/sim_interrupts.h>
#include <simavr/sim_irq.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "board.h"
#include "board_prober.h"
#include "line_checks.h"
#include "crt.h"
#include "crt_image.h"
#include "models/registry.h"
#include "monitor_protocol.h"
#include "process.h"
#include "synthetic.h"
#include "rom_cartridge.h"
#include "temp_dir.h"
#include "verify.h"
#include "virtual_board.h"

using namespace vboard;

namespace {

constexpr double MS = CYCLES_PER_MS;
const Pin CLOCK = wiring::COUNTER_CLOCK;
// USB full speed carries at most 19 bulk packets of 64 bytes in a frame.
constexpr double PULSE_CYCLES = 27;  // a counter pulse at the default width

void chip_figures() {
    Board board(FIRMWARE_ELF, testsupport::make_8k(testsupport::Chip(monitor::CHIP_SIZE, 0x55)));
    if (!board.plug_in() || !board.open_port()) throw std::runtime_error("the board did not come up");
    board.read_until("> ");
    board.type("sl 0\r");
    board.read_until("> ");

    board.log_pins(true);
    board.host().out_packets().clear();
    board.host().in_packets().clear();
    board.type("dc\r");
    std::string reply = board.read_until("\r\n> ", 5000);
    board.log_pins(false);
    if (reply.size() != 4 + 8192 + 4) throw std::runtime_error("the chip did not come back whole");

    // One falling edge a byte, each packet's run of them unbroken; the clock
    // rises once more before the reset.
    std::vector<uint64_t> falls;
    for (const PinEdge& e : board.pin_log())
        if (e.pin == CLOCK && !e.level) falls.push_back(e.cycle);
    // A sample's cost is its share of a run of samples (the loop may take
    // them in groups), as few as any run shows: an interrupt only adds.
    constexpr size_t RUN = 64, RUNS = 8192 / RUN;
    double per_sample = 1e9;
    double sampling = 0;
    for (size_t run = 0; run < RUNS; ++run) {
        double span = static_cast<double>(falls[(run + 1) * RUN - 1] - falls[run * RUN]);
        per_sample = std::min(per_sample, span / (RUN - 1));
        sampling += span * RUN / (RUN - 1);
    }
    double chip = static_cast<double>(falls.back() - falls.front()) + per_sample;
    uint64_t asked = board.host().out_packets().back().cycle;
    uint64_t answered = board.host().in_packets().back().cycle;
    double exchange = static_cast<double>(answered - asked);

    std::printf("Chip dump on the virtual board (8 KiB, default pulse widths, worst-case parts)\n");
    std::printf("  CPU cycles per sampled byte     %8.1f      floor %4.0f (one 27-cycle counter pulse)\n",
                per_sample, PULSE_CYCLES);
    std::printf("  sampling, ms per chip           %8.2f      floor %5.2f (8192 counter pulses)\n", sampling / MS,
                8192 * PULSE_CYCLES / MS);
    // Each packet is sampled straight into an endpoint bank while the host
    // takes the one before: between runs only the bank is changed.
    std::printf("  between packets, ms per chip    %8.2f      floor %5.2f (the host takes a packet while the next is "
                "sampled)\n",
                (chip - sampling) / MS, 0.0);
    std::printf("  whole \"dc\" exchange, ms         %8.2f      floor %5.2f (sampling; the prompt goes at once)\n",
                exchange / MS, 8192 * PULSE_CYCLES / MS);

    board.host().out_packets().clear();
    board.host().in_packets().clear();
    board.type("sl 1\r");
    board.read_until("\r\n> ");
    double round_trip =
        static_cast<double>(board.host().in_packets().back().cycle - board.host().out_packets().back().cycle);
    std::printf("  short command round trip, ms    %8.2f      floor %5.2f (the monitor's pause after the line end)\n",
                round_trip / MS, 1.0);
}

// How long the firmware's USB interrupt handlers run, in CPU cycles from the
// moment the interrupt is taken to its reti: the bus-event handler (starts
// of frame, bus resets) and the endpoint handler (SETUP packets).
struct HandlerCycles {
    const char* name;
    uint32_t vector;
    uint64_t count = 0, total = 0, shortest = UINT64_MAX, longest = 0;
    void clear() { count = total = longest = 0, shortest = UINT64_MAX; }
    void add(uint64_t cycles) {
        ++count;
        total += cycles;
        shortest = std::min(shortest, cycles);
        longest = std::max(longest, cycles);
    }
    void print(const char* phase) const {
        if (count == 0) return;
        std::printf("  %-26s %-22s %6llu runs, cycles %4llu to %5llu, mean %6.1f\n", name, phase,
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(shortest),
                    static_cast<unsigned long long>(longest), static_cast<double>(total) / static_cast<double>(count));
    }
};

struct InterruptWatch {
    avr_t* avr;
    HandlerCycles handlers[2] = {{"bus events (USB_GEN_vect)", 10}, {"endpoint 0 (USB_COM_vect)", 11}};
    uint32_t running = 0;
    uint64_t entered = 0;
};

void usb_interrupt_figures() {
    Board board(FIRMWARE_ELF, testsupport::make_8k(testsupport::Chip(monitor::CHIP_SIZE, 0x55)));
    InterruptWatch watch{board.mcu().avr()};
    // simavr tells the vector that runs (0: none) as each handler starts and
    // at each reti; the firmware's handlers do not nest.
    avr_irq_register_notify(
        watch.avr->interrupts.irq + AVR_INT_IRQ_RUNNING,
        [](avr_irq_t*, uint32_t vector, void* param) {
            InterruptWatch& w = *static_cast<InterruptWatch*>(param);
            for (HandlerCycles& h : w.handlers)
                if (h.vector == w.running) h.add(w.avr->cycle - w.entered);
            w.running = vector;
            w.entered = w.avr->cycle;
        },
        &watch);
    std::printf("USB interrupt handlers on the virtual board (cycles from the interrupt taken to reti)\n");
    auto phase = [&](const char* name) {
        for (HandlerCycles& h : watch.handlers) {
            h.print(name);
            h.clear();
        }
    };
    if (!board.plug_in() || !board.open_port()) throw std::runtime_error("the board did not come up");
    board.read_until("> ");
    phase("enumeration, opening");
    board.run_ms(100);
    phase("idle port, 100 ms");
    board.type("sl 0\r");
    board.read_until("> ");
    board.type("dc\r");
    board.read_until("\r\n> ", 5000);
    phase("sl 0, dc");
}

// The plain dump's wall-clock seconds.
double ocean_figures() {
    testsupport::TempDir dir;
    CrtContents image = synthetic_image(5, 512, 42);
    std::vector<uint8_t> crt = brindle::encode_crt(image);
    dir.write("ocean.crt", std::string(crt.begin(), crt.end()));
    testsupport::VirtualBoard vboard(dir, {"--stats", "--cart", dir / "ocean.crt"},
                                     testsupport::VirtualBoard::Pace::real_time);
    vboard.ready();

    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    auto start = std::chrono::steady_clock::now();
    testsupport::RunResult r = testsupport::run_program(
        {BRINDLE_EXE, "-f", "ocean_type_b.lua", "-s", "512", vboard.link()}, dir.path());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    // The same dump verified: every chip read twice (or more, on a difference).
    testsupport::RunResult verified = testsupport::run_program(
        {BRINDLE_EXE, "-r", "-o", "verified.bin", "-f", "ocean_type_b.lua", "-s", "512", vboard.link()}, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vboard.stop();
    auto cpu = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    bool same = testsupport::read_bytes(dir / "output.bin") == image_bytes(image);
    std::string stats = vboard.log();
    double simulated = 0, simulated_verified = 0;
    size_t at = stats.find("Port open for ");
    if (at != std::string::npos) simulated = std::stod(stats.substr(at + 14));
    at = stats.find("Port open for ", at + 1);
    if (at != std::string::npos) simulated_verified = std::stod(stats.substr(at + 14));
    bool verified_same = testsupport::read_bytes(dir / "verified.bin") == image_bytes(image);
    double floor = 64 * (8192 * PULSE_CYCLES / MS) / 1000;
    std::printf("512 KiB Ocean cartridge through brindle and a pseudo-terminal (board in real time, worst-case parts)\n");
    std::printf("  dump %s, exit status %d\n", same ? "verified" : "DIFFERS", r.status);
    std::printf("  simulated seconds, port open    %8.2f      floor %5.2f (64 chips of sampling)\n", simulated,
                floor);
    std::printf("  wall-clock seconds              %8.2f\n", wall);
    double host_cpu = cpu(after) - cpu(before);
    std::printf("  host CPU seconds (brindle)      %8.3f      %5.1f %% of wall clock\n", host_cpu, 100 * host_cpu / wall);
    std::printf("  verified (-r) dump %s, exit status %d, simulated seconds %.2f\n",
                verified_same ? "verified" : "DIFFERS", verified.status, simulated_verified);
    std::printf("  verified / plain dump time      %8.2f      goal  1.50\n", simulated_verified / simulated);
    return wall;
}

// The same cartridge dumped by brindle in a guest whose Linux kernel is the
// board's USB host (QEMU, usb-redir), timed by the guest's clock.
void real_stack_figures(double pty_wall) {
    testsupport::TempDir dir;
    testsupport::RunResult r = testsupport::run_program(
        {GUEST_RUN, BRINDLE_VBOARD, GUEST_DIR, std::string(GUEST_DIR) + "/bench.crt", "bench.sh", dir.path()}, dir.path());
    size_t at = r.out.find("BENCH seconds ");
    double start = 0, end = 0;
    if (at != std::string::npos && std::sscanf(r.out.c_str() + at, "BENCH seconds %lf %lf", &start, &end) == 2) {
        bool same = r.out.find("BENCH same") != std::string::npos;
        double seconds = end - start;
        std::printf("The same dump through the Linux kernel's USB stack (QEMU guest, usb-redir, board in real time)\n");
        std::printf("  dump %s\n", same ? "verified" : "DIFFERS");
        std::printf("  wall-clock seconds              %8.2f      %5.0f KiB/s\n", seconds, 512 / seconds);
        std::printf("  real stack / pseudo-terminal    %8.2f\n", seconds / pty_wall);
    } else {
        std::printf("The guest did not report the dump:\n%s\n", r.out.c_str());
    }
}

// Identification alone, for every type and size the definitions dump: simulated
// seconds from the first command to the result, through the firmware.
void identify_figures() {
    std::printf("Identification on the virtual board (simulated seconds; goal at most 1 s)\n");
    std::printf("  %-6s %-34s %6s %8s %6s %8s  %s\n", "type", "cartridge", "KiB", "seconds", "chips", "strobes",
                "result");
    double worst = 0;
    for (const CartType& row : brindle::cart_types()) {
        for (unsigned kb : row.sizes_kb) {
            Board board(FIRMWARE_ELF, make_cartridge(synthetic_image(row, kb, 11)));
            if (!board.plug_in() || !board.open_port()) throw std::runtime_error("the board did not come up");
            board.read_until("> ");
            testsupport::BoardProber prober(board);
            brindle::Identification r;
            uint64_t start = board.cycle();
            if (!brindle::identify(prober, r)) throw std::runtime_error("identification lost the board");
            double seconds = static_cast<double>(board.cycle() - start) / MS / 1000;
            worst = std::max(worst, seconds);
            std::string result;
            if (r.confidence == brindle::Confidence::ambiguous) result = "ambiguous (" + std::to_string(r.candidates.size()) + " types)";
            else if (r.candidates.size() == 1)
                result = "type " + std::to_string(r.candidates[0]->type) + ", " + std::to_string(r.size_kb) + " KiB";
            else result = "not identified";
            std::printf("  %-6u %-34.34s %6u %8.3f %6d %8d  %s%s\n", row.type, row.name, kb, seconds, r.chips_read,
                        r.strobes, result.c_str(), seconds > 1 ? "  OVER 1 s" : "");
        }
    }
    std::printf("  slowest                                          %8.3f\n", worst);
}

// The cartridges people own: every registered type and size, weighted by its
// share of MAME's C64 cartridge software list (hash/c64_cart.xml, CC0-1.0,
// 461 entries): plain ROM cartridges by size (127 of 8 KiB, 126 of 16 KiB)
// and the others by their slot (magic_desk 14, rex 13, ocean 12, final 8,
// westermann 7, mach5 6, dinamic 4, final3 4, pagefox 3, system3 3,
// easycalcres 2, epyxfastload 2, kingsoft 2, exos 2, fun_play 2, zaxxon 2,
// warp_speed 2, comal80 2, silverrock 1, mikroasm 1, super_games 1), a type's
// count spread evenly over its sizes. Types and sizes the list does not count run
// with weight 0.
double mame_count(const CartType& row) {
    const std::string name = row.cartconv;
    if (name == "normal") return 0;  // by size, in population_weight
    static const std::pair<const char*, double> counts[] = {
        {"md", 14}, {"ru", 13}, {"ocean", 12}, {"fc1", 8}, {"wl", 7}, {"mach5", 6}, {"din", 4}, {"fc3", 4},
        {"gs", 3}, {"pf", 3}, {"ecr", 2}, {"zaxxon", 2}, {"epyx", 2}, {"ks", 2}, {"exos", 2}, {"fp", 2}, {"ws", 2}, {"comal", 2},
        {"silver", 1}, {"mikro", 1}, {"sg", 1},
    };
    for (const auto& [cartconv, n] : counts)
        if (name == cartconv) return n;
    return 0;
}
// The list's entries in all, plain or not.
constexpr double MAME_ENTRIES = 461;
double population_weight(const CartType& row, unsigned kb) {
    if (std::string(row.cartconv) == "normal") return kb == 8 ? 127 : kb == 16 ? 126 : 0;
    return mame_count(row) / static_cast<double>(row.sizes_kb.size());
}

// Realistic content: the tests' cc65 banks (code, text, tables, fill; each
// bank differs), one per 8 KiB of the image, an Ultimax ROM from the
// Ultimax bank. A kernal replacement gets the kernal's jump table; a type
// that shows its last 512 bytes in the I/O area holds code there.
CrtContents population_image(const CartType& row, unsigned kb) {
    static std::vector<std::vector<uint8_t>> banks, ultimax;
    auto load = [](const std::string& name) {
        std::string path = std::string(TEST_IMAGES_DIR) + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) throw std::runtime_error("no test image " + path + " (build the test_images target)");
        std::vector<uint8_t> bytes(8192);
        size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        if (got != bytes.size()) throw std::runtime_error("short test image " + path);
        return bytes;
    };
    if (banks.empty()) {
        banks.push_back(load("normal_8k_0.bin"));
        banks.push_back(load("normal_16k_0.bin"));
        banks.push_back(load("normal_16k_1.bin"));
        for (int b = 0; b < 8; ++b) banks.push_back(load("md_64k_" + std::to_string(b) + ".bin"));
        for (int b = 0; b < 16; ++b) banks.push_back(load("ocean_128k_" + std::to_string(b) + ".bin"));
        ultimax.push_back(load("ultimax_8k_0.bin"));
    }
    CrtContents image = synthetic_image(row, kb, 1);
    size_t next = 0;
    const bool plain16 = (std::string(row.cartconv) == "normal" || std::string(row.cartconv) == "ulti") && kb >= 12;
    for (CrtPacket& p : image.packets) {
        for (size_t at = 0; at < p.data.size(); at += 8192) {
            size_t n = next++;
            std::vector<uint8_t> bank = plain16 ? banks[1 + n % 2] : kb <= 8 ? banks[0] : banks[3 + n % 24];
            if (p.address >= 0xE000) bank = ultimax[0];
            // Banks past the images' own: the same code, numbered.
            if (!plain16 && kb > 8 && n >= 24) {
                bank[0x1FF0] = static_cast<uint8_t>(n);
                bank[0x1FF1] = static_cast<uint8_t>(n >> 8);
            }
            std::copy(bank.begin(), bank.begin() + static_cast<long>(std::min<size_t>(8192, p.data.size() - at)),
                      p.data.begin() + static_cast<long>(at));
        }
    }
    if (row.type == 44 && !image.packets.empty()) add_kernal_jump_table(image.packets.back().data);
    if ((row.type == 10 || row.type == 28) && !image.packets.empty()) {
        std::vector<uint8_t>& rom = image.packets.front().data;
        std::copy(banks[3].begin() + 0x100, banks[3].begin() + 0x300, rom.begin() + 0x1E00);
    }
    return image;
}

// The board as a firmware without the power-up record and the I/O read
// answers: with neither.
class OlderFirmwareProber : public testsupport::BoardProber {
public:
    using BoardProber::BoardProber;
    bool power_up_record(brindle::PowerUpRecord& record) override {
        record = brindle::PowerUpRecord();
        return true;
    }
    bool io_read(uint16_t, int& value) override {
        value = -1;
        return true;
    }
};

// Each registered type and size on a fresh board, through identification
// as brindle -a runs it: a certain result of the right type and size is
// dumped right, a certain one of another is wrong; likely and ambiguous
// results stop -a with status 1. Once with this firmware (each case
// listed), once as older firmware answers.
void population_pass(bool older_firmware);
void population_figures() {
    population_pass(false);
    population_pass(true);
}
void population_pass(bool older_firmware) {
    std::printf("Population: brindle -a on a fresh board, weighted by MAME's C64 cartridge list%s\n",
                older_firmware ? ", firmware without the power-up record and the I/O read" : "");
    if (!older_firmware) std::printf("  %-6s %-28s %5s %6s  %s\n", "type", "cartridge", "KiB", "weight", "result");
    double total = 0, right = 0, likely = 0, ambiguous = 0, wrong = 0, other = 0;
    int n_right = 0, n_likely = 0, n_ambiguous = 0, n_wrong = 0, n_other = 0;
    for (const CartType& row : brindle::cart_types()) {
        if (!model_of(row)) continue;
        for (unsigned kb : row.sizes_kb) {
            Board board(FIRMWARE_ELF, make_cartridge(population_image(row, kb)));
            if (!board.plug_in() || !board.open_port()) throw std::runtime_error("the board did not come up");
            board.read_until("> ");
            testsupport::BoardProber newer(board);
            OlderFirmwareProber older(board);
            brindle::Identification r;
            if (!brindle::identify(older_firmware ? static_cast<brindle::Prober&>(older) : newer, r))
                throw std::runtime_error("identification lost the board");
            const double w = population_weight(row, kb);
            total += w;
            std::string result;
            const bool one = r.candidates.size() == 1;
            if (r.confidence == brindle::Confidence::certain && one && r.candidates[0]->type == row.type &&
                r.size_kb == kb) {
                right += w;
                ++n_right;
                result = "dumped right";
            } else if (r.confidence == brindle::Confidence::certain) {
                wrong += w;
                ++n_wrong;
                result = "WRONG: type " + std::to_string(r.candidates[0]->type) + ", " + std::to_string(r.size_kb) + " KiB";
            } else if (r.confidence == brindle::Confidence::likely) {
                likely += w;
                ++n_likely;
                result = "stopped, likely";
            } else if (r.confidence == brindle::Confidence::ambiguous) {
                ambiguous += w;
                ++n_ambiguous;
                result = "stopped, ambiguous (" + std::to_string(r.candidates.size()) + " types)";
            } else {
                other += w;
                ++n_other;
                result = "stopped, not identified";
            }
            if (!older_firmware || result != "dumped right")
                std::printf("  %-6u %-28.28s %5u %6.1f  %s\n", row.type, row.name, kb, w, result.c_str());
        }
    }
    auto share = [&](double x) { return total > 0 ? 100 * x / total : 0; };
    std::printf("  weighted: dumped right %.1f %%, stopped likely %.1f %%, stopped ambiguous %.1f %%, "
                "not identified %.1f %%, wrong %.1f %% (of %.0f list entries)\n",
                share(right), share(likely), share(ambiguous), share(other), share(wrong), total);
    std::printf("  cases: %d dumped right, %d likely, %d ambiguous, %d not identified, %d wrong\n", n_right, n_likely,
                n_ambiguous, n_other, n_wrong);
    if (!older_firmware)
        std::printf("  MAME's entries weighed here (hardware brindle dumps; plain ROMs of 8 and 16 KiB only): "
                    "%.0f of %.0f (%.1f %%)\n",
                    total, MAME_ENTRIES, 100 * total / MAME_ENTRIES);
}

// Identification and the dump through brindle -a, for the largest images.
void identify_and_dump_figures() {
    std::printf("Identify and dump (brindle -a to a .crt; simulated seconds with the port open, board in real time)\n");
    const struct {
        uint16_t type;
        unsigned kb;
    } largest[] = {{19, 1024}, {32, 1024}, {5, 512}, {15, 512}, {3, 256}};
    for (const auto& c : largest) {
        testsupport::TempDir dir;
        CrtContents image = synthetic_image(c.type, c.kb, 5);
        std::vector<uint8_t> crt = brindle::encode_crt(image);
        dir.write("cart.crt", std::string(crt.begin(), crt.end()));
        // In real time, as a board is: running free, the board would count
        // the host's wall-clock waits as simulated time.
        testsupport::VirtualBoard vboard(dir, {"--stats", "--cart", dir / "cart.crt"},
                                         testsupport::VirtualBoard::Pace::real_time);
        if (!vboard.ready()) throw std::runtime_error("brindle-vboard did not come up");
        testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, "-a", vboard.link()}, dir.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vboard.stop();
        std::string stats = vboard.log();
        size_t at = stats.find("Port open for ");
        double simulated = at == std::string::npos ? 0 : std::stod(stats.substr(at + 14));
        std::printf("  type %-3u %5u KiB  %7.2f s   exit status %d\n", c.type, c.kb, simulated, r.status);
    }
}

// Occurrences of what in text.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// -r and -a -r through a bad contact: a Magic Desk cartridge on boards whose
// contact flips a data line in a sampled byte at a rate, one board per seed
// (running free), each dump compared with the image. Seeds: 10 for 128 KiB
// and 4 for 1 MiB, or BRINDLE_BENCH_SEEDS for each.
void flaky_run(unsigned kb, const char* rate, bool identify, int seeds) {
    CrtContents image = synthetic_image(19, kb, 3);
    std::vector<uint8_t> crt = brindle::encode_crt(image), expected = image_bytes(image);
    int succeeded = 0, wrong = 0;
    size_t reads = 0, chips = 0, settled_later = 0;
    std::string first_failure;
    for (int seed = 1; seed <= seeds; ++seed) {
        testsupport::TempDir dir;  // a board of its own for each seed
        dir.write("cart.crt", std::string(crt.begin(), crt.end()));
        testsupport::VirtualBoard board(dir, {"--cart", dir / "cart.crt", "--flaky", rate, "--seed",
                                              std::to_string(seed)});
        if (!board.ready()) {
            if (first_failure.empty()) first_failure = "seed " + std::to_string(seed) + ": the board did not come up";
            continue;
        }
        std::vector<std::string> args = {BRINDLE_EXE, "-r", "-o", "output.crt"};
        if (identify) args.insert(args.begin() + 1, "-a");
        else args.insert(args.end(), {"-f", "magic_desk.lua", "-s", std::to_string(kb)});
        args.push_back(board.link());
        testsupport::RunResult r = testsupport::run_program(args, dir.path());
        if (r.status != 0 && first_failure.empty()) first_failure = "seed " + std::to_string(seed) + ": " + r.err;
        if (r.status == 0) {
            ++succeeded;
            brindle::CrtContents ours;
            std::string why;
            std::vector<uint8_t> rom;
            if (brindle::decode_crt(testsupport::read_bytes(dir / "output.crt"), ours, why))
                for (const brindle::CrtPacket& p : ours.packets) rom.insert(rom.end(), p.data.begin(), p.data.end());
            wrong += rom != expected;
        }
        // Every chip read from the board: identification's, the dump's and
        // the verifying ones; per chip of the cartridge.
        std::smatch m;
        static const std::regex identified("Identification read ([0-9]+) chips?");
        if (std::regex_search(r.out, m, identified)) reads += std::stoul(m[1].str());
        chips += count(r.out, "Dumping chip...");
        reads += count(r.out, "Dumping chip...") - count(r.out, "\ttaken from ") + count(r.out, "Verifying chip...");
        const std::regex note("chip [0-9]+: ([0-9]+) bytes? differed between reads");
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), note), end; it != end; ++it)
            settled_later += std::stoul((*it)[1].str());
    }
    std::printf("  %4u KiB  %-6s %-6s %4d  %5d %10d  %8.2f %8.1f\n", kb, rate, identify ? "-a -r" : "-r", seeds,
                succeeded, wrong, chips ? static_cast<double>(reads) / static_cast<double>(chips) : 0.0,
                chips ? static_cast<double>(settled_later) / static_cast<double>(chips) : 0.0);
    if (!first_failure.empty()) std::printf("      first failure: %s", first_failure.c_str());
    std::fflush(stdout);
}

void flaky_figures() {
    const char* given = std::getenv("BRINDLE_BENCH_SEEDS");
    std::printf("Verified reads through a bad contact (--flaky RATE), Magic Desk; reads per chip of the cartridge,\n"
                "all chip reads from the board counted (with -a, identification's too); floor 2.00\n");
    std::printf("  %8s  %-6s %-6s %4s  %5s %10s  %8s %8s\n", "size", "rate", "run", "seeds", "ok", "wrong byte",
                "reads", "reread");
    std::printf("  %8s  %-6s %-6s %4s  %5s %10s  %8s %8s\n", "", "", "", "", "", "goal: 0", "/chip", "bytes/chip");
    for (unsigned kb : {128u, 1024u})
        for (const char* rate : {"0.001", "0.002", "0.005"})
            for (bool identify : {false, true})
                flaky_run(kb, rate, identify, given && *given ? std::atoi(given) : kb > 128 ? 4 : 10);
}

// The settling rule of -r alone, on many more cartridges than the board can
// dump in a bench run: 1 MiB (128 chips) of random bytes read through
// independent flips, each chip read until its reads settle (verify.h).
void flaky_odds_figures() {
    const int seeds = 40;
    std::printf("The -r settling rule alone: 1 MiB cartridges of random bytes, %d seeds a rate, flips independent\n",
                seeds);
    std::printf("  %-6s %14s %12s %10s %12s\n", "rate", "wrong bytes", "cartridges", "failed", "reads/chip");
    std::printf("  %-6s %14s %12s %10s\n", "", "(goal: 0)", "with one", "chips");
    for (double rate : {1e-3, 2e-3, 5e-3}) {
        size_t wrong = 0, carts_wrong = 0, failed = 0, reads = 0, chips = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            std::mt19937 random(static_cast<uint32_t>(seed));
            std::bernoulli_distribution flips(rate);
            size_t wrong_here = 0;
            for (int c = 0; c < 128; ++c) {
                std::vector<uint8_t> chip = random_bytes(monitor::CHIP_SIZE, static_cast<uint32_t>(seed * 1000 + c));
                brindle::ChipReads got(monitor::CHIP_SIZE);
                brindle::ChipReads::State state = brindle::ChipReads::State::reading;
                while (state == brindle::ChipReads::State::reading && got.reads() < brindle::MAX_CHIP_READS) {
                    std::vector<uint8_t> read = chip;
                    for (uint8_t& b : read)
                        if (flips(random)) b = static_cast<uint8_t>(b ^ (1u << (random() % 8)));
                    got.add(read.data());
                    state = got.state();
                }
                ++chips;
                reads += static_cast<size_t>(got.reads());
                if (state != brindle::ChipReads::State::agreed) {
                    ++failed;
                    continue;
                }
                std::vector<uint8_t> agreed = got.agreed();
                for (size_t i = 0; i < chip.size(); ++i) wrong_here += agreed[i] != chip[i];
            }
            wrong += wrong_here;
            carts_wrong += wrong_here > 0;
        }
        std::printf("  %-6g %14zu %12zu %10zu %12.2f\n", rate, wrong, carts_wrong, failed,
                    static_cast<double>(reads) / static_cast<double>(chips));
        std::fflush(stdout);
    }
}

}  // namespace

void collection_figures();   // collection_bench.cpp
void known_dumps_figures();  // known_dumps_bench.cpp

namespace {

// The sections, in the order a whole run prints them; naming some on the
// command line runs only those.
// The checks of the lines after a 512 KiB dump (64 chips), beside the
// dump's own time: random contents (every check ends at its first
// mismatch), a dump with D3 stuck and A12 stuck (the address check scans
// every chip), and chips of one value. Host CPU time, the least of 20 runs.
void checks_figures() {
    std::vector<uint8_t> random = image_bytes(synthetic_image(5, 512, 42)), broken = random, blank(random.size(), 0xFF);
    for (size_t i = 0; i < broken.size(); ++i) broken[i] = static_cast<uint8_t>(random[i & ~size_t{0x1000}] & ~0x08);
    for (size_t i = 0; i < blank.size(); i += 0x2000) blank[i] = static_cast<uint8_t>(i >> 13);
    // The dump's floor: 64 chips of sampling (the measured dump takes longer).
    const double floor_s = 64 * (8192 * PULSE_CYCLES / MS) / 1000;
    std::printf("Checks of the lines after a 512 KiB dump (64 chips of Ocean banks), host CPU, least of 20 runs\n");
    for (auto [name, bytes] : {std::pair{"random contents", &random}, {"D3 and A12 stuck", &broken},
                               {"one value a chip but one byte", &blank}}) {
        std::vector<brindle::CheckedChip> chips;
        for (size_t c = 0; c < 64; ++c)
            chips.push_back({bytes->data() + c * 8192, c >= 16 && c < 32, false, "bank " + std::to_string(c), 0xDE00});
        double best = 1e9;
        size_t findings = 0;
        for (int run = 0; run < 20; ++run) {
            auto start = std::chrono::steady_clock::now();
            findings = brindle::check_lines(chips).size();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("  %-30s %8.3f ms   %5.3f %% of the dump's floor (%.2f s); %zu finding%s\n", name, best * 1000,
                    100 * best / floor_s, floor_s, findings, findings == 1 ? "" : "s");
    }
}

const struct Section {
    const char* name;
    void (*run)();
} SECTIONS[] = {
    {"chip", chip_figures},
    {"usb", usb_interrupt_figures},
    {"ocean", [] { real_stack_figures(ocean_figures()); }},
    {"identify", identify_figures},
    {"identify-dump", identify_and_dump_figures},
    {"population", population_figures},
    {"flaky", flaky_figures},
    {"checks", checks_figures},
    {"collection", collection_figures},
    {"known", known_dumps_figures},
    {"flaky-odds", flaky_odds_figures},
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<const Section*> chosen;
    for (int i = 1; i < argc; ++i) {
        const Section* found = nullptr;
        for (const Section& s : SECTIONS)
            if (std::string(argv[i]) == s.name) found = &s;
        if (!found) {
            std::fprintf(stderr, "usage: brindle-bench [section ...]; sections:");
            for (const Section& s : SECTIONS) std::fprintf(stderr, " %s", s.name);
            std::fputs("\n", stderr);
            return 1;
        }
        chosen.push_back(found);
    }
    if (chosen.empty())
        for (const Section& s : SECTIONS) chosen.push_back(&s);
    try {
        for (const Section* s : chosen) s->run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
