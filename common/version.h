// The version of Brindle, and the one place that holds it: what the monitor's
// "v" command reports, what the host's usage text names for the firmware it
// carries, the packages' version (dist/CMakeLists.txt reads it from here) and
// what the tests expect. A build may override it (a test variant reports
// another version). NEWS says what each version changed.
#pragma once

#ifndef BRINDLE_VERSION_MAJOR
#define BRINDLE_VERSION_MAJOR 2
#endif
#ifndef BRINDLE_VERSION_MINOR
#define BRINDLE_VERSION_MINOR 2
#endif
#ifndef BRINDLE_VERSION_PATCH
#define BRINDLE_VERSION_PATCH 0
#endif

#define BRINDLE_TEXT_OF(x) #x
#define BRINDLE_NUMBER_TEXT(x) BRINDLE_TEXT_OF(x)
// "2.2.0": the version as the monitor reports it.
#define BRINDLE_VERSION_TEXT                                                        \
    BRINDLE_NUMBER_TEXT(BRINDLE_VERSION_MAJOR) "." BRINDLE_NUMBER_TEXT(BRINDLE_VERSION_MINOR) "." \
        BRINDLE_NUMBER_TEXT(BRINDLE_VERSION_PATCH)
