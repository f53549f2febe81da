/*
 * Lists the system's serial ports through libserialport and gives each a name and a readable
 * description. list_port_records records every port's name and kind, including USB details, and
 * asks sysfs to tell PCI ports from others. describe_ports turns those kinds into text,
 * enumerate_serial_ports chains the two, and serial_ports_json writes the entries for the page.
 */
#include "core/serial_ports.hpp"

#include <fmt/format.h>
#include <libserialport.h>

#include <nlohmann/json.hpp>
#include <system_error>

namespace quelmar::shell {

namespace {

// Lets std::visit take one lambda for each alternative of PortKind.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// A null text becomes an empty optional rather than an empty string.
std::optional<std::string> text_of(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

PortKind kind_of(sp_port* port, const std::string& name) {
    switch (sp_get_port_transport(port)) {
        case SP_TRANSPORT_USB: {
            UsbPort usb;
            int vendor = 0;
            int product = 0;
            // When the ids cannot be read, both fields keep the values UsbPort starts with.
            if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
                usb.vendor_id = static_cast<std::uint16_t>(vendor);
                usb.product_id = static_cast<std::uint16_t>(product);
            }
            usb.serial_number = text_of(sp_get_port_usb_serial(port));
            usb.manufacturer = text_of(sp_get_port_usb_manufacturer(port));
            usb.product = text_of(sp_get_port_usb_product(port));
            return usb;
        }
        case SP_TRANSPORT_BLUETOOTH:
            return BluetoothPort{};
        case SP_TRANSPORT_NATIVE:
            break;
    }
    // libserialport reports every non-USB, non-Bluetooth port as native; the bus it sits on is
    // only known to sysfs.
    if (sysfs_says_pci("/sys", name)) return PciPort{};
    return OtherPort{};
}

}  // namespace

std::string describe_port(const PortKind& kind) {
    return std::visit(Overloaded{
                          [](const UsbPort& usb) {
                              std::string texts;
                              // Joins manufacturer and product with a space, skipping missing or
                              // empty texts. For manufacturer "Maker", no product and ids 0x12 and
                              // 0xab, the result is "Maker (0012:00ab)", because each id is padded
                              // to four lowercase hex digits.
                              for (const auto& text : {usb.manufacturer, usb.product}) {
                                  if (!text || text->empty()) continue;
                                  if (!texts.empty()) texts += ' ';
                                  texts += *text;
                              }
                              // With neither text present, the same ids give "USB serial
                              // (0012:00ab)".
                              if (texts.empty()) texts = "USB serial";
                              return fmt::format("{} ({:04x}:{:04x})", texts, usb.vendor_id,
                                                 usb.product_id);
                          },
                          [](const PciPort&) { return std::string("PCI serial port"); },
                          [](const BluetoothPort&) { return std::string("Bluetooth serial port"); },
                          [](const OtherPort&) { return std::string("Serial port"); },
                      },
                      kind);
}

std::vector<SerialPortEntry> describe_ports(const std::vector<PortRecord>& records) {
    std::vector<SerialPortEntry> entries;
    entries.reserve(records.size());
    for (const PortRecord& record : records) {
        entries.push_back({record.name, describe_port(record.kind)});
    }
    return entries;
}

std::optional<std::vector<PortRecord>> list_port_records() {
    sp_port** ports = nullptr;
    // A failed listing returns no records, and enumerate_serial_ports turns that into an empty
    // list.
    if (sp_list_ports(&ports) != SP_OK) return std::nullopt;
    std::vector<PortRecord> records;
    // The list ends with a null entry. Names are copied into std::string, so the records outlive
    // sp_free_port_list.
    for (sp_port** port = ports; *port != nullptr; ++port) {
        std::string name = sp_get_port_name(*port);
        PortKind kind = kind_of(*port, name);
        records.push_back({std::move(name), std::move(kind)});
    }
    sp_free_port_list(ports);
    return records;
}

std::vector<SerialPortEntry> enumerate_serial_ports() {
    auto records = list_port_records();
    if (!records) return {};
    return describe_ports(*records);
}

std::string serial_ports_json(const std::vector<SerialPortEntry>& entries) {
    // ordered_json keeps "name" before "description" in every object.
    auto array = nlohmann::ordered_json::array();
    for (const SerialPortEntry& entry : entries) {
        array.push_back({{"name", entry.name}, {"description", entry.description}});
    }
    // A USB adapter's texts come from its firmware, in whatever encoding its maker chose.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool sysfs_says_pci(const std::filesystem::path& sysfs_root, const std::string& name) {
    // Only the last path element is looked up, so "/dev/ttyS4" is checked under
    // /sys/class/tty/ttyS4/device.
    const std::string tty = std::filesystem::path(name).filename().string();
    if (tty.empty()) return false;
    std::error_code error;
    // canonical follows the device link to its real directory; a port without that link counts as
    // not PCI.
    auto device = std::filesystem::canonical(sysfs_root / "class" / "tty" / tty / "device", error);
    if (error) return false;
    // A PCI function's own directory, or any parent of the device, carries a subsystem link to
    // the pci bus; stop at the devices root.
    const auto devices_root = std::filesystem::weakly_canonical(sysfs_root / "devices", error);
    if (error) return false;
    // has_relative_path ends the climb at the filesystem root if the walk never meets
    // devices_root. From /sys/devices/pci0000:00/0000:00:16.3/tty/ttyS4, the checks of ttyS4 and
    // tty fail, then 0000:00:16.3's subsystem link ends in "pci" and the result is true.
    while (device != devices_root && device.has_relative_path()) {
        std::error_code link_error;
        const auto subsystem = std::filesystem::read_symlink(device / "subsystem", link_error);
        // A missing or unreadable link is not an error; the climb simply moves on to the parent.
        if (!link_error && subsystem.filename() == "pci") return true;
        device = device.parent_path();
    }
    return false;
}

}  // namespace quelmar::shell
