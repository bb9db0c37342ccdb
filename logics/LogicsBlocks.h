#pragma once
// The Initialize of every built block type, for the type table
// (logics/LogicsBlock.cpp). Each type's other four functions stay in its source.
#include <cstdint>

struct LogicsBlock;

int Logics_InlinePage_Initialize(LogicsBlock* block, void** instance);
int Logics_DigitalInput_Initialize(LogicsBlock* block, void** instance);
int Logics_AnalogInput_Initialize(LogicsBlock* block, void** instance);
int Logics_DigitalOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_AnalogOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_RGB_Initialize(LogicsBlock* block, void** instance);
int Logics_InternalDigtalOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_BooleanInput_Initialize(LogicsBlock* block, void** instance);
int Logics_BooleanOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_DecimalInput_Initialize(LogicsBlock* block, void** instance);
int Logics_DecimalOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_StringInput_Initialize(LogicsBlock* block, void** instance);
int Logics_StringOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_AND_Initialize(LogicsBlock* block, void** instance);
int Logics_OR_Initialize(LogicsBlock* block, void** instance);
int Logics_XOR_Initialize(LogicsBlock* block, void** instance);
int Logics_NOT_Initialize(LogicsBlock* block, void** instance);
int Logics_Math_Initialize(LogicsBlock* block, void** instance);
int Logics_If_Initialize(LogicsBlock* block, void** instance);
int Logics_Span_Initialize(LogicsBlock* block, void** instance);
int Logics_Min_Initialize(LogicsBlock* block, void** instance);
int Logics_Max_Initialize(LogicsBlock* block, void** instance);
int Logics_Dewpoint_Initialize(LogicsBlock* block, void** instance);
int Logics_Constant_Initialize(LogicsBlock* block, void** instance);
int Logics_DecimalSelector_Initialize(LogicsBlock* block, void** instance);
int Logics_StringSelector_Initialize(LogicsBlock* block, void** instance);
int Logics_ToggleSwitch_Initialize(LogicsBlock* block, void** instance);
int Logics_OnOff_Initialize(LogicsBlock* block, void** instance);
int Logics_Hand0Auto_Initialize(LogicsBlock* block, void** instance);
int Logics_Inverter_Initialize(LogicsBlock* block, void** instance);
int Logics_16Bitstate_Initialize(LogicsBlock* block, void** instance);
int Logics_SecondsToString_Initialize(LogicsBlock* block, void** instance);
int Logics_Converter_Initialize(LogicsBlock* block, void** instance);
int Logics_TimeToString_Initialize(LogicsBlock* block, void** instance);
int Logics_Memory_Initialize(LogicsBlock* block, void** instance);
int Logics_StringConcat_Initialize(LogicsBlock* block, void** instance);
int Logics_SystemTime_Initialize(LogicsBlock* block, void** instance);
int Logics_SystemMonotonic_Initialize(LogicsBlock* block, void** instance);
int Logics_TimeSinceBoot_Initialize(LogicsBlock* block, void** instance);
int Logics_TimeSinceStart_Initialize(LogicsBlock* block, void** instance);
int Logics_TimeCounter_Initialize(LogicsBlock* block, void** instance);
int Logics_Solar_Initialize(LogicsBlock* block, void** instance);
int Logics_AdvancedSchedule_Initialize(LogicsBlock* block, void** instance);
int Logics_Timer_Initialize(LogicsBlock* block, void** instance);
int Logics_Pulser_Initialize(LogicsBlock* block, void** instance);
int Logics_MinOnMinOff_Initialize(LogicsBlock* block, void** instance);
int Logics_AnalogFilter_Initialize(LogicsBlock* block, void** instance);
int Logics_Damper_Initialize(LogicsBlock* block, void** instance);
int Logics_Average_Initialize(LogicsBlock* block, void** instance);
int Logics_InstantaneousCounter_Initialize(LogicsBlock* block, void** instance);
int Logics_PulseCounter_Initialize(LogicsBlock* block, void** instance);
int Logics_SineWave_Initialize(LogicsBlock* block, void** instance);
int Logics_AnalogScaler_Initialize(LogicsBlock* block, void** instance);
int Logics_Alarm_Initialize(LogicsBlock* block, void** instance);
int Logics_BinaryAlarm_Initialize(LogicsBlock* block, void** instance);
int Logics_AnalogAlarm_Initialize(LogicsBlock* block, void** instance);
int Logics_MoldRisk_Initialize(LogicsBlock* block, void** instance);
double Logics_MoldRisk_CalculateRisk(void* instance);  // 0.0 for every input
int Logics_Thermostat_Initialize(LogicsBlock* block, void** instance);
int Logics_PIDRegulator_Initialize(LogicsBlock* block, void** instance);
int Logics_MultiStage_Initialize(LogicsBlock* block, void** instance);
int Logics_PWM_Initialize(LogicsBlock* block, void** instance);
int Logics_IncreaseDecrease_Initialize(LogicsBlock* block, void** instance);
int Logics_PreheatPlanner_Initialize(LogicsBlock* block, void** instance);
int Logics_BinarySequencer_Initialize(LogicsBlock* block, void** instance);
int Logics_Sequencer_Initialize(LogicsBlock* block, void** instance);
int Logics_Dimmer_Initialize(LogicsBlock* block, void** instance);
int Logics_SerialCarrier_Initialize(LogicsBlock* block, void** instance);
int Logics_TCPCarrier_Initialize(LogicsBlock* block, void** instance);
int Logics_vOduDataLink_Initialize(LogicsBlock* block, void** instance);
int Logics_ASCIIDataLink_Initialize(LogicsBlock* block, void** instance);
int Logics_UDPDataLink_Initialize(LogicsBlock* block, void** instance);
int Logics_vOduNetwork_Initialize(LogicsBlock* block, void** instance);
int Logics_QORBokning_Initialize(LogicsBlock* block, void** instance);
int Logics_Spotprice_Initialize(LogicsBlock* block, void** instance);
int Logics_SpotpriceDisplacement_Initialize(LogicsBlock* block, void** instance);
int Logics_SpotpriceSelector_Initialize(LogicsBlock* block, void** instance);

// AnalogScaler's curve, on its instance: the points ascending by x.
void Logics_AnalogScaler_Clear(void* scaler);
int Logics_AnalogScaler_AddPoint(void* scaler, double x, double y);  // 0 added, 1 this x exists, -1 no memory
int Logics_AnalogScaler_Parse(void* scaler);                         // 0 clean, 1 empty, 2 an item bad or refused
// The points around v, each an x followed by its y, or NULL; always 0.
int Logics_AnalogScaler_GetPoints(void* scaler, double v, const double** lower, const double** upper);

// AnalogInput's conversions, in single precision: the resistance tables give
// °C by linear interpolation; mapf scales without clamping.
extern const float Logics_AnalogInput_PT1000_LookupTable[170];
extern const uint16_t Logics_AnalogInput_NI_1000_LG_LookupTable[35];
float mapf(float x, float inMin, float inMax, float outMin, float outMax);
float Logics_AnalogInput_PT1000_Lookup(float ohms);
float Logics_AnalogInput_NI_1000_LG_Lookup(float ohms);
// Three colour bytes from "#rrggbb" (a ':' between pairs is skipped); any other text gives black. Always 3.
struct wString;
int Logics_RGB_SetColor(uint8_t* destination, const wString* input, const char* constant);

struct LogicsApp;
LogicsApp* Logics_InlinePage_GetPage(void* instance);  // the page while it exists, else NULL

// SerialCarrier's check before it opens a line: true when path resolves (into
// resolved, PATH_MAX bytes) to a "tty*" device under /dev or one in /dev/pts.
bool Logics_SerialCarrier_PathAllowed(const char* path, char* resolved);
// QORBokning's HTTP client events (user: the block's instance); always 0.
struct wHTTPClient;
uint8_t Logics_QORBokning_PostStatus(wHTTPClient* client, int event, void* user);
// The spot-price blocks' own steps, on their instances.
struct Spotprice;
struct SpotpriceValue;
struct DateTimeMS;
void Logics_Spotprice_ClearOutputs(void* spotprice);         // Price, Time, TimeToPrice 0, Error false
void Logics_SpotpriceSelector_ClearOutputs(void* selector);  // Output false, times 0, maps empty, Error false
// The day's 96 quarters into list when its day changed or a price is missing: 1 unchanged, 0 refreshed, -1 failed.
int Logics_SpotpriceSelector_GetOutput(void* selector, Spotprice* feed, const DateTimeMS* day, SpotpriceValue* list);
// Chooses the count cheapest quarters (equal prices: the earlier) and writes the map "1"/"0"/"?"; 0.
int Logics_SpotpriceSelector_SortSetOutput(void* selector, int count, SpotpriceValue* list, wString* map);
// The next quarter from time (ms) whose chosen flag is value, today then tomorrow: 0 and *out, -1 none.
int Logics_SpotpriceSelector_GetNext(void* selector, uint64_t time, int value, SpotpriceValue** out);
