/*
 * Tests the pedometer port search. MatchPedometerPort applies its friendly-name rules in a fixed
 * order and reports the port text, which rule matched and the model it implies.
 * SearchPedometerPort walks a port list and takes the first match. PresentPedometerPorts lists the
 * distinct matching ports. IdentifyModel maps a model text to a code, optionally ignoring a name
 * at the very start of the text.
 */
#include "device/port_search.h"

#include <gtest/gtest.h>

namespace podrix {
namespace {

using platform::SerialPortInfo;

TEST(PortSearch, FriendlyNameRulesInTheirOrder) {
    struct Case {
        const char* name;
        const char* port;  // nullptr: no match
        // Which rule matched: 1 for the QS510 test, 2 for QS530 and 3 for the bridge name; 0 when
        // nothing matched.
        int test;
    } cases[] = {
        {"Silicon Labs CP210x USB to UART Bridge (COM12)", "COM12", 3},
        {"USB QS510 Pedometer (COM4)", "COM4", 1},
        {"USB QS530 Pedometer (COM8)", "COM8", 2},
        {"xQS530 QS510 (COM9)", "COM9", 1},      // the QS510 test comes first
        {"QS510 Pedometer (COM4)", nullptr, 0},  // at position 0 it does not count
        {"QS510 Silicon Labs CP210x USB to UART Bridge (COM5)", "COM5", 3},
        {"USB QS510 Pedometer", nullptr, 0},                     // no COM
        {"USB QS510 Pedometer (COM4", nullptr, 0},               // no ")"
        {"USB QS510 (v2) Pedometer (COM4)", "COM4", 1},          // the ")" after the COM counts
        {"USB QS510 (v2) Pedometer (COM4", nullptr, 0},          // a ")" before the COM only
        {"USB QS510 Pedometer (COM1234567890123)", nullptr, 0},  // 16 characters or more
        {"USB QS510 Pedometer (COM123456789012)", "COM123456789012", 1},  // 15 characters
        {"Communications Port (COM1)", nullptr, 0},
        {"USB Serial Device (COM200)", nullptr, 0},
    };
    // Each name is matched on its own, and the found flag must agree with whether a port is
    // expected.
    for (const Case& c : cases) {
        PortMatch m;
        const bool found = MatchPedometerPort(c.name, m);
        EXPECT_EQ(found, c.port != nullptr) << c.name;
        if (found && c.port != nullptr) {
            EXPECT_EQ(m.portText, c.port) << c.name;
            EXPECT_EQ(m.test, c.test) << c.name;
            // The bridge names no model; the other tests name the QS510 (1) and QS530 (2).
            EXPECT_EQ(m.modelType, c.test == 3 ? 0 : c.test) << c.name;
        }
    }
}

TEST(PortSearch, FirstPortInOrderWinsAndOnlyNamedModelsSetTheType) {
    auto port = [](const char* name) {
        SerialPortInfo p;
        p.friendlyName = name;
        return p;
    };
    const std::vector<SerialPortInfo> ports = {
        port("Communications Port (COM1)"),
        port("Silicon Labs CP210x USB to UART Bridge (COM12)"),
        port("USB QS530 Pedometer (COM13)"),
    };
    // Sixteen bytes hold the longest accepted port text of 15 characters plus its terminator.
    char text[16] = {};
    // Starts at a value no match sets, so the check can tell whether the search touched it.
    int type = 4;
    ASSERT_TRUE(SearchPedometerPort(ports, text, &type));
    EXPECT_STREQ(text, "COM12");
    EXPECT_EQ(type, 4);  // the bridge says nothing about the model
    // ParsePortText turns "COM12" back into the number 12.
    EXPECT_EQ(platform::ParsePortText(text), 12);

    // Without the bridge, the QS530 entry is the first match, and it names its model, so the type
    // becomes 2.
    ASSERT_TRUE(SearchPedometerPort({ports[0], ports[2]}, text, &type));
    EXPECT_STREQ(text, "COM13");
    EXPECT_EQ(type, 2);
    // A generic communications port never matches, so a list holding only that finds nothing.
    EXPECT_FALSE(SearchPedometerPort({ports[0]}, text, &type));

    const std::vector<SerialPortInfo> twice = {ports[1], ports[2], ports[1]};
    // A port seen twice is listed once, in the order first seen.
    EXPECT_EQ(PresentPedometerPorts(twice), (std::vector<std::string>{"COM12", "COM13"}));
}

// Checks IdentifyModel with and without skipping a name at the start. "QS543 QS510" gives 6, so
// QS543 outranks QS510. With the flag, a name at position 0 is ignored: "QS541" gives 0 and "QS543
// QS510" gives 1.
TEST(ModelIdentification, LastNameFoundInSearchOrderWins) {
    struct Case {
        const char* text;
        int code;
        int codeSkippingFirst;
    } cases[] = {
        {"KIV-0bd402-QS543", 6, 6},
        {"KIV-QS510", 1, 1},
        {"KIV-QS530", 2, 2},
        {"KIV-0bd202-QS541", 4, 4},
        {"KIV-QS542", 5, 5},
        {"KIV-QS322", 0, 0},
        {"QS541", 4, 0},
        {"QS543 QS510", 6, 1},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdentifyModel(c.text), c.code) << c.text;
        EXPECT_EQ(IdentifyModel(c.text, true), c.codeSkippingFirst) << c.text;
    }
}

}  // namespace
}  // namespace podrix
