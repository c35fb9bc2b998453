#pragma once

#include <string_view>

// The fixed texts of the station's dialogue and report, and the pictures of
// its numeric fields, as they appear on screen and paper.
namespace xydist::report {

inline constexpr std::string_view countPrompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";
inline constexpr std::string_view averageOffer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";
inline constexpr std::string_view declineAnswer = "n";

inline constexpr std::string_view pointX = "x(";
inline constexpr std::string_view pointEquals = ")=";
inline constexpr std::string_view pointY = "      y(";
inline constexpr std::string_view coordinatePicture = "##.###";

// The screen's distance line stands one column further right than the
// printed one, and has one more blank before the colon.
inline constexpr std::string_view screenDistance =
    "                                               distance  : ";
inline constexpr std::string_view paperDistance =
    "                                              distance : ";
inline constexpr std::string_view distancePicture = "##.####";

inline constexpr std::string_view averageLabel = "AVERAGE DISTANCE=";
inline constexpr std::string_view screenDeviation = " DI(";
inline constexpr std::string_view paperDeviation = "            DI(";
inline constexpr std::string_view deviationEquals = ")=";

// The instrument: link 1 on the first serial port, 300 baud, no parity,
// 8 data bits, 2 stop bits, DSR and CTS not waited for, RTS off.
inline constexpr std::string_view linkMode = "R";
inline constexpr int instrumentLink = 1;
inline constexpr std::string_view instrumentSettings = "com1:300,n,8,2,ds0,cs0,rs";
inline constexpr int linkRecordLength = 128;
inline constexpr int recordLength = 13;

}  // namespace xydist::report
