// The CDC class's endpoints, which the class owns: 2 interrupt IN
// notifications (16 bytes), 3 bulk OUT data from the host (64, two banks),
// 4 bulk IN data to the host (64, two banks). The device's descriptors and
// endpoint rows (vcom_descriptors.cpp) are made from them and reach the USB
// core through its hooks.
#pragma once

#include <stdint.h>

constexpr uint8_t VCOM_NOTIFY_EP = 2;
constexpr uint8_t VCOM_RX_EP = 3;
constexpr uint8_t VCOM_TX_EP = 4;
constexpr uint8_t VCOM_PACKET_SIZE = 64;
constexpr uint8_t VCOM_NOTIFY_SIZE = 16;
