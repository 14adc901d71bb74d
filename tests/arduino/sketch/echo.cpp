// Echoes every byte from the host, and greets each time the host raises
// DTR: a plain sketch on the Arduino core's own USB stack.
#include <Arduino.h>

namespace {
bool was_open;
}

void setup() { Serial.begin(115200); }

void loop() {
    bool open = Serial;
    if (open && !was_open) Serial.print("echo ready\r\n");
    was_open = open;
    uint8_t buffer[64];
    int n = 0;
    while (n < static_cast<int>(sizeof buffer) && Serial.available()) buffer[n++] = static_cast<uint8_t>(Serial.read());
    if (n) Serial.write(buffer, n);
}
