// A plausible upload day for tests, benches and fuzz seeds: the derived values follow the steps
// the way a pedometer's do, so a service that checks them takes the day.
#pragma once

#include <string>

#include "foundation/codepage.h"
#include "net/wire/commands.h"

namespace podrix::testing {

inline UploadDay SampleUploadDay(const std::string& date, int packet, int steps) {
    UploadDay d;
    d.datetime = Utf8ToWide(date);
    d.daypacket = packet;
    d.weight = 60;
    d.stepWidth = 70;
    d.goalStepNum = 10000;
    d.stepNumber = steps;
    d.walkDistance = steps * 7 / 10;
    d.walkTime = steps / 100;
    d.calorieConsumed = steps / 25.0;
    d.fatConsumed = steps / 300.0;
    d.exerciseAmount = steps / 1000.0;
    return d;
}

}  // namespace podrix::testing
