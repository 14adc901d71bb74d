// The monitor firmware's version: what its "v" command reports and what the
// host's usage text names for the firmware it carries. A build may override
// it (a test variant reports another version).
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
