#pragma once
// Opening a SerialLine as a test sees it, on every system: the error's text, or "opened".

#include "Exceptions.h"
#include "SerialLine.h"

#include <string>

inline std::string OpenError(SerialLine& line, int comNumber, int baud) {
    try {
        line.Open(comNumber, baud);
    } catch (const EAPDException& e) {
        return e.Message();
    }
    return "opened";
}
