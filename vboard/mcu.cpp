#include "mcu.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <simavr/avr_extint.h>
#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

namespace vboard {

namespace {

constexpr uint16_t RAM_START = 0x100;
constexpr uint8_t PAINT = 0xA5;

// Port register addresses (data space) of ports B to F.
struct PortRegs {
    uint8_t pin, ddr, port;
};
constexpr PortRegs regs_of(char port) {
    return {static_cast<uint8_t>(AVR_IO_TO_DATA(wiring::pin_register(port))),
            static_cast<uint8_t>(AVR_IO_TO_DATA(wiring::ddr_register(port))),
            static_cast<uint8_t>(AVR_IO_TO_DATA(wiring::port_register(port)))};
}
const PortRegs PORTS[5] = {regs_of('B'), regs_of('C'), regs_of('D'), regs_of('E'), regs_of('F')};

// Simulated time runs free; whoever drives the board paces it.
void no_sleep(avr_t*, avr_cycle_count_t) {}

// simavr reports on standard output and error what it loads and what it
// cannot; those streams belong to the programs that use the board, which
// give their own one-line reasons.
class Quiet {
public:
    Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (int fd : {1, 2}) {
            saved_[fd - 1] = dup(fd);
            if (null >= 0) dup2(null, fd);
        }
        if (null >= 0) close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            if (saved_[fd - 1] < 0) continue;
            dup2(saved_[fd - 1], fd);
            close(saved_[fd - 1]);
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_[2] = {-1, -1};
};

}  // namespace

Mcu::Mcu(const std::string& elf_path) {
    elf_firmware_t firmware{};
    if (access(elf_path.c_str(), R_OK) != 0) throw std::runtime_error("cannot read firmware " + elf_path);
    int read_status;
    {
        Quiet quiet;
        read_status = elf_read_firmware(elf_path.c_str(), &firmware);
    }
    if (read_status != 0) throw std::runtime_error("firmware " + elf_path + " is not an AVR ELF file");
    avr_ = avr_make_mcu_by_name("atmega32u4");
    if (!avr_) throw std::runtime_error("simavr has no ATmega32U4");
    avr_init(avr_);
    avr_->log = LOG_NONE;
    relax_level_interrupts();
    avr_->frequency = CPU_HZ;
    avr_->sleep = no_sleep;
    {
        Quiet quiet;
        avr_load_firmware(avr_, &firmware);
    }
    if (firmware.flashsize == 0) throw std::runtime_error("no program in firmware " + elf_path);
    if (firmware.flashsize > BOOTLOADER_START)
        throw std::runtime_error("firmware " + elf_path + " reaches into the bootloader section");
    static_end_ = static_cast<uint16_t>(RAM_START + firmware.datasize + firmware.bsssize);
    paint_free_ram();
    // Until something plays the bootloader, its section holds a jump to
    // itself, so a jump there parks the core at BOOTLOADER_START.
    avr_->flash[BOOTLOADER_START] = 0xFF;
    avr_->flash[BOOTLOADER_START + 1] = 0xCF;

    for (int p = 0; p < 5; ++p) {
        for (uint8_t bit = 0; bit < 8; ++bit) {
            char name = static_cast<char>('B' + p);
            watches_[p][bit] = Watch{this, Pin{name, bit}};
            avr_irq_t* irq = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(name), bit);
            avr_irq_register_notify(irq, pin_notify, &watches_[p][bit]);
        }
        avr_irq_t* ddr = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B' + p), IOPORT_IRQ_DIRECTION_ALL);
        avr_irq_register_notify(ddr, direction_notify, &watches_[p][0]);
        // simavr takes one reader per register, so this one passes reads on.
        auto& reader = avr_->io[AVR_DATA_TO_IO(PORTS[p].pin)].r;
        pin_readers_[p] = PinReader{this, static_cast<char>('B' + p), reader.c, reader.param};
        reader.c = pin_read;
        reader.param = &pin_readers_[p];
    }
}

// INT0-INT3 share pins with the data bus. The firmware never enables them,
// but simulating a low-level trigger polls the pin every cycle while a data
// line reads 0; an edge-like trigger costs nothing.
void Mcu::relax_level_interrupts() {
    for (uint8_t i = 0; i < 8; ++i) avr_extint_set_strict_lvl_trig(avr_, i, 0);
}

void Mcu::reset() {
    avr_reset(avr_);
    paint_free_ram();
    relax_level_interrupts();
    for (uint8_t p = 0; p < 5; ++p) {
        uint8_t mask = external_mask_[p], value = external_value_[p];
        external_mask_[p] = external_value_[p] = 0;
        drive(static_cast<char>('B' + p), mask, value);
    }
}

Mcu::~Mcu() {
    if (avr_) {
        avr_terminate(avr_);
        free(avr_);
    }
}

uint64_t Mcu::cycle() const { return avr_->cycle; }

bool Mcu::running() const { return avr_->state != cpu_Done && avr_->state != cpu_Crashed; }

bool Mcu::run(uint64_t cycles) {
    uint64_t end = avr_->cycle + cycles;
    while (avr_->cycle < end) {
        if (!running()) return false;
        avr_run(avr_);
    }
    return running();
}

uint32_t Mcu::pc() const { return avr_->pc; }

// Nothing is allocated at run time, so all RAM above the static data is the
// stack's: painted here, it keeps the paint wherever the stack never reached.
void Mcu::paint_free_ram() {
    for (uint32_t addr = static_end_; addr <= avr_->ramend; ++addr) avr_->data[addr] = PAINT;
}

uint16_t Mcu::stack_low_water() const {
    uint32_t addr = static_end_;
    while (addr <= avr_->ramend && avr_->data[addr] == PAINT) ++addr;
    return static_cast<uint16_t>(addr);
}

uint8_t Mcu::port_bit(Pin pin) const { return (avr_->data[PORTS[port_index(pin.port)].port] >> pin.bit) & 1; }

bool Mcu::is_output(Pin pin) const { return (avr_->data[PORTS[port_index(pin.port)].ddr] >> pin.bit) & 1; }

void Mcu::drive(char port, uint8_t mask, uint8_t value) {
    uint8_t p = port_index(port);
    uint8_t m = static_cast<uint8_t>(external_mask_[p] | mask);
    uint8_t v = static_cast<uint8_t>((external_value_[p] & ~mask) | (value & mask));
    if (m != external_mask_[p] || v != external_value_[p]) {
        external_mask_[p] = m;
        external_value_[p] = v;
        // The level an input pin takes whenever the port is rewritten.
        avr_ioport_external_t external{};
        external.name = static_cast<unsigned long>(port);
        external.mask = m;
        external.value = v;
        avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(port), &external);
    }
    // Output pins keep what the firmware drives; they take the level when
    // they become inputs again.
    mask = static_cast<uint8_t>(mask & ~avr_->data[PORTS[p].ddr]);
    for (uint8_t bit = 0; bit < 8; ++bit)
        if (mask & (1u << bit))
            avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(port), bit), (value >> bit) & 1);
    // The pin register follows even where the line already had this level
    // (simavr passes on only changes, and a reset clears the register).
    uint8_t& pin = avr_->data[PORTS[p].pin];
    pin = static_cast<uint8_t>((pin & ~mask) | (value & mask));
}

// simavr calls the port's callbacks while it runs the writing instruction,
// with the cycle count and the program counter still at its start. A port
// register changes its pin at the end of the write: after the single cycle
// of an `out`, after both cycles of an `sbi`/`cbi` and of the stores (`st`,
// `std`, `sts`), which write in their second cycle.
uint64_t Mcu::write_shows() const {
    uint16_t opcode = static_cast<uint16_t>(avr_->flash[avr_->pc] | avr_->flash[avr_->pc + 1] << 8);
    bool out = (opcode & 0xF800) == 0xB800;
    return avr_->cycle + (out ? 1 : 2);
}

void Mcu::pin_notify(avr_irq_t*, uint32_t value, void* param) {
    auto* watch = static_cast<Watch*>(param);
    Mcu* mcu = watch->mcu;
    if (!mcu->pin_change_ || !mcu->is_output(watch->pin)) return;
    mcu->pin_change_(PinEdge{mcu->write_shows(), watch->pin, static_cast<uint8_t>(value & 1)});
}

void Mcu::direction_notify(avr_irq_t*, uint32_t value, void* param) {
    auto* watch = static_cast<Watch*>(param);
    Mcu* mcu = watch->mcu;
    if (mcu->direction_change_)
        mcu->direction_change_(mcu->write_shows(), watch->pin.port, static_cast<uint8_t>(value));
}

uint8_t Mcu::pin_read(avr_t* avr, uint16_t addr, void* param) {
    auto* reader = static_cast<PinReader*>(param);
    if (reader->mcu->pin_read_) reader->mcu->pin_read_(avr->cycle, reader->port);
    return reader->read ? reader->read(avr, addr, reader->param) : avr->data[addr];
}

std::vector<uint8_t> Mcu::flash(size_t bytes) const {
    return std::vector<uint8_t>(avr_->flash, avr_->flash + std::min<size_t>(bytes, avr_->flashend + 1));
}

}  // namespace vboard
