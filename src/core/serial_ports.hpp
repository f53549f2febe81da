#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quelmar::shell {

// One row of the list_serial_ports answer.
struct SerialPortEntry {
    std::string name;
    std::string description;

    bool operator==(const SerialPortEntry&) const = default;
};

struct UsbPort {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};
struct PciPort {};
struct BluetoothPort {};
struct OtherPort {};
using PortKind = std::variant<UsbPort, PciPort, BluetoothPort, OtherPort>;

// What the serial-port layer reports for one port.
struct PortRecord {
    std::string name;
    PortKind kind;
};

std::string describe_port(const PortKind& kind);

// Maps the layer's records one to one, in the layer's order.
std::vector<SerialPortEntry> describe_ports(const std::vector<PortRecord>& records);

// The system's ports as the layer reports them; nullopt when the enumeration fails.
std::optional<std::vector<PortRecord>> list_port_records();

// The serial ports of this system; an enumeration that fails gives an empty list.
std::vector<SerialPortEntry> enumerate_serial_ports();

// The compact JSON array of the list_serial_ports answer.
std::string serial_ports_json(const std::vector<SerialPortEntry>& entries);

// Whether sysfs under `sysfs_root` ("/sys" on a live system) places the tty `name` ("/dev/ttyS0"
// or "ttyS0") on the PCI bus: its device is a PCI function, or hangs off one.
bool sysfs_says_pci(const std::filesystem::path& sysfs_root, const std::string& name);

}  // namespace quelmar::shell
