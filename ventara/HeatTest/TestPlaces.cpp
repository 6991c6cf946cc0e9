/*
 * Looks up the home folder only; the other paths keep their defaults.
 */
#include "ventara/HeatTest/TestPlaces.h"

#include "FanCore/Platform/Machine.h"

TestPlaces TestPlaces::standard() {
    return TestPlaces{platform::homeFolder()};
}
