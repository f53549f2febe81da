/*
 * Tests for how serial ports are described and listed. Each PortRecord pairs a device name with a
 * port kind: USB, PCI, Bluetooth or other. describe_port turns a kind into text, describe_ports
 * maps the records to name and description entries, and serial_ports_json writes those entries as
 * compact JSON. For a USB port, the manufacturer and product texts are joined with a space, and a
 * text that is empty or missing is left out. When both are left out, "USB serial" is used instead.
 * The vendor and product ids follow in parentheses. sysfs_says_pci is checked against a sysfs tree
 * built by hand, and the real enumeration is checked only for its form.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/serial_ports.hpp"

namespace quelmar::shell {
namespace {

// Builds a UsbPort with a fixed serial string; only the ids and the two texts vary between cases.
UsbPort usb(std::uint16_t vendor, std::uint16_t product, std::optional<std::string> manufacturer,
            std::optional<std::string> product_text) {
    return UsbPort{vendor, product, "A50285BI", std::move(manufacturer), std::move(product_text)};
}

TEST(SerialPorts, DescriptionByKind) {
    // The ids are written as four lowercase hex digits each. For example, 0x10C4 and 0xEA60 become
    // "10c4:ea60", and 0x0001 is zero-padded to "0001".
    const std::pair<PortKind, const char*> cases[] = {
        {usb(0x0403, 0x6001, "FTDI", "FT232R USB UART"), "FTDI FT232R USB UART (0403:6001)"},
        {usb(0x0403, 0x6001, std::nullopt, "P"), "P (0403:6001)"},
        {usb(0x0403, 0x6001, "M", std::nullopt), "M (0403:6001)"},
        {usb(0x0403, 0x6001, "M", ""), "M (0403:6001)"},
        {usb(0x0403, 0x6001, "", "P"), "P (0403:6001)"},
        {usb(0x0403, 0x6001, "", std::nullopt), "USB serial (0403:6001)"},
        {usb(0x0403, 0x6001, std::nullopt, std::nullopt), "USB serial (0403:6001)"},
        {usb(0x0403, 0x6001, "", ""), "USB serial (0403:6001)"},
        {usb(0x10C4, 0xEA60, "Silicon Labs", "CP2102"), "Silicon Labs CP2102 (10c4:ea60)"},
        {usb(0x0001, 0xABCD, std::nullopt, std::nullopt), "USB serial (0001:abcd)"},
        {usb(0x0000, 0xFFFF, "M", "P"), "M P (0000:ffff)"},
        {PciPort{}, "PCI serial port"},
        {BluetoothPort{}, "Bluetooth serial port"},
        {OtherPort{}, "Serial port"},
    };
    for (const auto& [kind, description] : cases) EXPECT_EQ(describe_port(kind), description);
}

TEST(SerialPorts, EntriesKeepTheLayersOrderAndDuplicatesAndWriteCompactJson) {
    const std::vector<PortRecord> records = {
        {"/dev/ttyUSB1", usb(0x0403, 0x6001, "M", "P")},
        {"/dev/ttyS0", PciPort{}},
        {"/dev/ttyS0", OtherPort{}},
        {"/dev/rfcomm0", BluetoothPort{}},
    };
    // Entries keep the order of the records, and the duplicate /dev/ttyS0 stays as two entries,
    // one for each kind.
    const auto entries = describe_ports(records);
    const std::vector<SerialPortEntry> expected = {
        {"/dev/ttyUSB1", "M P (0403:6001)"},
        {"/dev/ttyS0", "PCI serial port"},
        {"/dev/ttyS0", "Serial port"},
        {"/dev/rfcomm0", "Bluetooth serial port"},
    };
    EXPECT_EQ(entries, expected);
    const std::string json = R"x([{"name":"/dev/ttyUSB1","description":"M P (0403:6001)"},)x"
                             R"x({"name":"/dev/ttyS0","description":"PCI serial port"},)x"
                             R"x({"name":"/dev/ttyS0","description":"Serial port"},)x"
                             R"x({"name":"/dev/rfcomm0","description":"Bluetooth serial port"}])x";
    EXPECT_EQ(serial_ports_json(entries), json);
    // An empty list writes as "[]".
    EXPECT_EQ(serial_ports_json({}), "[]");
    // A maker's text in Latin-1 still lists, with the replacement character.
    EXPECT_EQ(serial_ports_json({{"/dev/ttyUSB0", "Caf\xE9 (0403:6001)"}}),
              "[{\"name\":\"/dev/ttyUSB0\",\"description\":\"Caf\xEF\xBF\xBD (0403:6001)\"}]");
}

// A sysfs tree as Linux lays it out: a PCI multiport card's tty, a legacy platform UART, and a
// tty without a device.
TEST(SerialPorts, SysfsTellsPciPortsApart) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / "quelmar-sysfs";
    // Clears anything an earlier run left at this path.
    fs::remove_all(root);
    const fs::path pci_card = root / "devices/pci0000:00/0000:00:1c.0/0000:02:00.0";
    const fs::path platform_uart = root / "devices/platform/serial8250";
    fs::create_directories(pci_card / "tty/ttyS4");
    fs::create_directories(platform_uart / "tty/ttyS0");
    fs::create_directories(root / "bus/pci");
    fs::create_directories(root / "bus/platform");
    fs::create_directories(root / "devices/virtual/tty/ttyprintk");
    fs::create_directories(root / "class/tty");
    // A device's subsystem link to bus/pci is what marks it as PCI; the platform UART links to
    // bus/platform instead.
    fs::create_symlink(root / "bus/pci", pci_card / "subsystem");
    fs::create_symlink(root / "bus/platform", platform_uart / "subsystem");
    // Each tty's device link points back at the device it hangs under.
    fs::create_symlink(pci_card, pci_card / "tty/ttyS4/device");
    fs::create_symlink(platform_uart, platform_uart / "tty/ttyS0/device");
    // Names are looked up through class/tty. ttyprintk is listed there but has no device link.
    fs::create_symlink(pci_card / "tty/ttyS4", root / "class/tty/ttyS4");
    fs::create_symlink(platform_uart / "tty/ttyS0", root / "class/tty/ttyS0");
    fs::create_symlink(root / "devices/virtual/tty/ttyprintk", root / "class/tty/ttyprintk");

    EXPECT_TRUE(sysfs_says_pci(root, "/dev/ttyS4"));
    // The /dev/ prefix is optional.
    EXPECT_TRUE(sysfs_says_pci(root, "ttyS4"));
    EXPECT_FALSE(sysfs_says_pci(root, "/dev/ttyS0"));
    EXPECT_FALSE(sysfs_says_pci(root, "/dev/ttyprintk"));
    // A name with no class/tty entry, and the empty name, both give false.
    EXPECT_FALSE(sysfs_says_pci(root, "/dev/ttyUSB9"));
    EXPECT_FALSE(sysfs_says_pci(root, ""));
    fs::remove_all(root);
}

// Whatever this machine has, every entry is well formed.
TEST(SerialPorts, RealEnumerationOnThisMachine) {
    const auto entries = enumerate_serial_ports();
    // Accepts the three fixed texts, or any text that ends in a space and a lowercase hex
    // vendor:product pair.
    const std::regex description(
        R"(PCI serial port|Bluetooth serial port|Serial port|.+ \([0-9a-f]{4}:[0-9a-f]{4}\))");
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.name.empty());
        EXPECT_TRUE(std::regex_match(entry.description, description)) << entry.description;
    }
    // Parsing the output back shows it is valid JSON with one element per entry.
    const auto json = nlohmann::json::parse(serial_ports_json(entries));
    EXPECT_EQ(json.size(), entries.size());
}

}  // namespace
}  // namespace quelmar::shell
