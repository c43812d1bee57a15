// A core source that includes an adapter's header: must not build (check-layers.py).
#include "SerialLine.h"
