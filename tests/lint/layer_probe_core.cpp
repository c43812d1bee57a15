// A core source that includes a core header: builds. Its twin layer_probe_os.cpp must not.
#include "Strings.h"
