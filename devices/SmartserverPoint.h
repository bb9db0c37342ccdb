#pragma once
// SmartServer points: one data point of a SmartServer device (see
// devices/Smartserver.h), which turns the SmartServer's value text into the
// text of its named datapoint by the point's LonWorks network variable type,
// keeps the datapoint's unit readable and validates the value for the
// device's unset-setpoint alarm. With it the tables: the network variable
// types (name after the "." of "LonFormat", the datapoint's value type, how
// the value is formatted and validated), the point names the client ignores
// and the unit rewriting. The device owns its points; a point owns its texts
// and its listener, never its datapoint, which stays open in the registry.
#include <cstddef>
#include <cstdint>

#include "Libs/wString.h"

struct SmartserverDevice;
struct WKDatapoint;
struct WKDatapoint_Listener;

constexpr int SMARTSERVERPOINT_SNVT_COUNT = 58;
constexpr int SMARTSERVERDEVICE_SNVT_SKIPLIST_COUNT = 146;
constexpr size_t SMARTSERVERPOINT_REGUNIT_MAX = 23;  // longest register unit word read

// Type words kept exactly as the datapoint files and peers have them
// ("UINT32" beside "UInt32").
inline constexpr const char* SMARTSERVERPOINT_SNVT_NAME[] = {
    "SNVT_Unknown",
    "SNVT_temp_p",
    "SNVT_temp_setpt",
    "SNVT_time_sec",
    "SNVT_time_min",
    "SNVT_time_hour",
    "SNVT_lev_percent",
    "SNVT_state",
    "SNVT_hvac_overid",
    "SNVT_lev_disc",
    "SNVT_tod_event",
    "SNVT_ppm",
    "SNVT_switch",
    "SNVT_reg_val_ts",
    "SNVT_reg_val",
    "SNVT_elec_whr_f",
    "SNVT_elec_kwh_l",
    "SNVT_power_f",
    "SNVT_volt_f",
    "SNVT_count",
    "SNVT_count_f",
    "SNVT_count_32",
    "SNVT_amp_f",
    "SNVT_pwr_fact_f",
    "SNVT_freq_f",
    "SNVT_freq_hz",
    "SNVT_amp",
    "UNVT_float",
    "UNVT_double_float",
    "UNVT_unsigned_quad",
    "UNVT_unsigned_quad#dec",
    "UNVT_unsigned_quad#cent",
    "UNVT_unsigned_quad#mil",
    "UNVT_signed_quad",
    "UNVT_signed_quad#dec",
    "UNVT_signed_quad#cent",
    "UNVT_signed_quad#mil",
    "UNVT_unsigned_long",
    "UNVT_unsigned_long#dec",
    "UNVT_unsigned_long#cent",
    "UNVT_unsigned_long#mil",
    "UNVT_signed_long",
    "UNVT_signed_long#dec",
    "UNVT_signed_long#cent",
    "UNVT_signed_long#mil",
    "UNVT_unsigned_short",
    "UNVT_unsigned_short#dec",
    "UNVT_signed_short",
    "UNVT_signed_short#dec",
    "UNVT_boolean",
    "SNVT_count_inc",
    "SNVT_str_asc",
    "SNVT_press_p",
    "UNVT_elec_kwh_lf",
    "SNVT_flow",
    "SNVT_power",
    "SNVT_lev_cont",
    "SNVT_lux",
};
inline constexpr const char* SMARTSERVERPOINT_SNVT_TYPE[] = {
    "SNVT_Unknown",      //  0 SNVT_Unknown
    "FLOAT",             //  1 SNVT_temp_p
    "SNVT_temp_setpt",   //  2 SNVT_temp_setpt
    "FLOAT",             //  3 SNVT_time_sec
    "UINT32",            //  4 SNVT_time_min
    "UINT32",            //  5 SNVT_time_hour
    "FLOAT",             //  6 SNVT_lev_percent
    "SNVT_state",        //  7 SNVT_state
    "SNVT_hvac_overid",  //  8 SNVT_hvac_overid
    "BOOL",              //  9 SNVT_lev_disc
    "UINT32",            // 10 SNVT_tod_event
    "FLOAT",             // 11 SNVT_ppm
    "BOOL",              // 12 SNVT_switch
    "FLOAT",             // 13 SNVT_reg_val_ts
    "FLOAT",             // 14 SNVT_reg_val
    "FLOAT",             // 15 SNVT_elec_whr_f
    "FLOAT",             // 16 SNVT_elec_kwh_l
    "FLOAT",             // 17 SNVT_power_f
    "FLOAT",             // 18 SNVT_volt_f
    "UINT16",            // 19 SNVT_count
    "FLOAT",             // 20 SNVT_count_f
    "UINT32",            // 21 SNVT_count_32
    "FLOAT",             // 22 SNVT_amp_f
    "FLOAT",             // 23 SNVT_pwr_fact_f
    "FLOAT",             // 24 SNVT_freq_f
    "FLOAT",             // 25 SNVT_freq_hz
    "FLOAT",             // 26 SNVT_amp
    "FLOAT",             // 27 UNVT_float
    "DOUBLE",            // 28 UNVT_double_float
    "UInt32",            // 29 UNVT_unsigned_quad
    "FLOAT",             // 30 UNVT_unsigned_quad#dec
    "FLOAT",             // 31 UNVT_unsigned_quad#cent
    "FLOAT",             // 32 UNVT_unsigned_quad#mil
    "Int32",             // 33 UNVT_signed_quad
    "FLOAT",             // 34 UNVT_signed_quad#dec
    "FLOAT",             // 35 UNVT_signed_quad#cent
    "FLOAT",             // 36 UNVT_signed_quad#mil
    "UInt16",            // 37 UNVT_unsigned_long
    "FLOAT",             // 38 UNVT_unsigned_long#dec
    "FLOAT",             // 39 UNVT_unsigned_long#cent
    "FLOAT",             // 40 UNVT_unsigned_long#mil
    "Int16",             // 41 UNVT_signed_long
    "FLOAT",             // 42 UNVT_signed_long#dec
    "FLOAT",             // 43 UNVT_signed_long#cent
    "FLOAT",             // 44 UNVT_signed_long#mil
    "UInt8",             // 45 UNVT_unsigned_short
    "FLOAT",             // 46 UNVT_unsigned_short#dec
    "Int8",              // 47 UNVT_signed_short
    "FLOAT",             // 48 UNVT_signed_short#dec
    "BOOL",              // 49 UNVT_boolean
    "Int16",             // 50 SNVT_count_inc
    "STRING",            // 51 SNVT_str_asc
    "Int16",             // 52 SNVT_press_p
    "FLOAT",             // 53 UNVT_elec_kwh_lf
    "UInt16",            // 54 SNVT_flow
    "FLOAT",             // 55 SNVT_power
    "FLOAT",             // 56 SNVT_lev_cont
    "FLOAT",             // 57 SNVT_lux
};
inline constexpr const char* SMARTSERVERDEVICE_SNVT_SKIPLIST[] = {
    "/EnergyMeas/nciAllEnergy",
    "/EnergyMeas/nviRstInMeterAcc",
    "/EnergyMeas/nviRstPartEnergy",
    "/EnergyMeas/nvoInMeterAcc",
    "/EnergyMeas/nvoPartialkVARh",
    "/EnergyMeas/nvoPartialkWh",
    "/EnergyMeas/nvoPartialVARh",
    "/EnergyMeas/nvoPartialWh",
    "/EnergyMeas/nvoPh1kWh",
    "/EnergyMeas/nvoPh1Wh",
    "/EnergyMeas/nvoPh2kWh",
    "/EnergyMeas/nvoPh2Wh",
    "/EnergyMeas/nvoPh3kWh",
    "/EnergyMeas/nvoPh3Wh",
    "/EnergyMeas/nvoRstEnergyDT",
    "/EnergyMeas/nvoTariffActRate",
    "/EnergyMeas/nvoTariffAkWh",
    "/EnergyMeas/nvoTariffAWh",
    "/EnergyMeas/nvoTariffBkWh",
    "/EnergyMeas/nvoTariffBWh",
    "/EnergyMeas/nvoTariffCkWh",
    "/EnergyMeas/nvoTariffCWh",
    "/EnergyMeas/nvoTariffDkWh",
    "/EnergyMeas/nvoTariffDWh",
    "/EnergyMeas/nvoTotkVARhExp",
    "/EnergyMeas/nvoTotkVARhImp",
    "/EnergyMeas/nvoTotkWhExp",
    "/EnergyMeas/nvoTotVARhExp",
    "/EnergyMeas/nvoTotVARhImp",
    "/EnergyMeas/nvoTotWhExp",
    "/EnergyMeas/nvoTotWhImp",
    "/MeterConfig/nciCfgCommTariff",
    "/MeterConfig/nciCfgDateTime",
    "/MeterConfig/nciCfgDigitInpt",
    "/MeterConfig/nciCfgInptMetAcc",
    "/MeterConfig/nciCfgOvLoadAck",
    "/MeterConfig/nciCfgOvLoadAlm",
    "/MeterConfig/nciCfgTariffSel",
    "/MeterConfig/nciCfgWiring",
    "/MeterStatus/nciAlmEnable",
    "/MeterStatus/nciAlmPkUpSetPt",
    "/MeterStatus/nciCtNum",
    "/MeterStatus/nciCtPrimary",
    "/MeterStatus/nciCtSecondary",
    "/MeterStatus/nciDICtrMode",
    "/MeterStatus/nciDIPulseConst",
    "/MeterStatus/nciNominalFreq",
    "/MeterStatus/nciPhaseNum",
    "/MeterStatus/nciSystemType",
    "/MeterStatus/nciVtConnType",
    "/MeterStatus/nciVtNum",
    "/MeterStatus/nciVtPrimary",
    "/MeterStatus/nciVtSecondary",
    "/MeterStatus/nciWireNum",
    "/MeterStatus/nvoAlmLastTime",
    "/MeterStatus/nvoAlmLastValue",
    "/MeterStatus/nvoAlmStatus",
    "/MeterStatus/nvoAlmUnAckState",
    "/MeterStatus/nvoDateTime",
    "/MeterStatus/nvoDIStatus",
    "/MeterStatus/nvoOpTimer",
    "/NodeObject/nciDevMajVer",
    "/NodeObject/nciDevMinVer",
    "/NodeObject/nciErrors",
    "/NodeObject/nciManfDateTime",
    "/NodeObject/nciMaxNvSntPerSe",
    "/NodeObject/nciMeterManf",
    "/NodeObject/nciMeterModel",
    "/NodeObject/nciMeterVersion",
    "/NodeObject/nciSerialNumber",
    "/NodeObject/nvoErrors",
    "/NodeObject/nvoResponse",
    "/RMSMeas/nciAllCurrent",
    "/RMSMeas/nciAllPower",
    "/RMSMeas/nciAllPowerFact",
    "/RMSMeas/nciAllVoltage",
    "/RMSMeas/nciFrequency",
    "/RMSMeas/nvoAppPowerSum",
    "/RMSMeas/nvoAvgPwrFactor",
    "/RMSMeas/nvoCurrentAvg",
    "/RMSMeas/nvoFrequency",
    "/RMSMeas/nvoRctPowerSum",
    "/RMSMeas/nvoVoltsL1L2",
    "/RMSMeas/nvoVoltsL2L3",
    "/RMSMeas/nvoVoltsL3L1",
    "/RMSMeas/nvoVoltsLLAvg",
    "/RMSMeas/nvoVoltsLNAvg",
    "/SFPTclosedLoopActuator/nviOutput",
    "/SFPTclosedLoopActuator/nviTariff",
    "/SFPTclosedLoopActuator/nvoOutputFb",
    "/SFPTclosedLoopActuator/nvoTariffFb",
    "/SFPTnodeObject/nvoNodeState",
    "/SFPTopenLoopSensor/nviClrStdState",
    "/SFPTopenLoopSensor/nvoInputState",
    "/SFPTopenLoopSensor/nvoStoredState",
    "/SFPTutilityDataLoggerRegister/nviCounterRst",
    "/SFPTutilityDataLoggerRegister/nvoAEnergyTf1",
    "/SFPTutilityDataLoggerRegister/nvoAEnergyTf2",
    "/SFPTutilityDataLoggerRegister/nvoAEnergyTf3",
    "/SFPTutilityDataLoggerRegister/nvoAEnergyTf4",
    "/SFPTutilityDataLoggerRegister/nvoAppPwrTot",
    "/SFPTutilityDataLoggerRegister/nvoCounter",
    "/SFPTutilityDataLoggerRegister/nvoPowerFact",
    "/SFPTutilityDataLoggerRegister/nvoReactPwrTot",
    "/SFPTutilityDataLoggerRegister/nvoREnergyTf1",
    "/SFPTutilityDataLoggerRegister/nvoREnergyTf2",
    "/SFPTutilityDataLoggerRegister/nvoREnergyTf3",
    "/SFPTutilityDataLoggerRegister/nvoREnergyTf4",
    "/SFPTutilityDataLoggerRegister/nvoREnergyTot",
    "/SFPTutilityDataLoggerRegister/nvoTrfRatio",
    "/SFPTutilityDataLoggerRegister/nvoVoltL1_L2",
    "/SFPTutilityDataLoggerRegister/nvoVoltL2_L3",
    "/SFPTutilityDataLoggerRegister/nvoVoltL3_L1",
    "/SFPTutilityDataLoggerRegister/nvoVoltL1_L3",
    "/VirtFb/nvoErrorFlags",
    "/VirtFb/nciInternalUpdT",
    "/VirtFb/nciInternalUpdT",
    "/VirtFb/nciInternalUpdT",
    "/iLON App/Data Logger[",
    "/iLON App/Real Time Clock/",
    "/iLON App/Node Object/",
    "/iLON App/Scheduler[",
    "/iLON App/Alarm Generator[",
    "/iLON App/Alarm Notifier[",
    "/iLON App/Analog Fn Block[",
    "/iLON App/Calendar/",
    "/nvoClsSetting_",
    "/nciClsLocation_",
    "/nciClsInvert_",
    "/nciClsInType_",
    "/nciClaLocation_",
    "/nciPcLocation_",
    "/nviClsValueFb_",
    "/nvoClaValueFb_",
    "/nviPcTrigger_",
    "/nvoPcValueDif_",
    "/nciClaInvert_",
    "/nciPcCorrFact_",
    "/nciPcDeltaTime_",
    "/nciPcValueSet_",
    "/VirtFb/CMdialInNum",
    "/VirtFb/CMgprsIp",
    "VirtFb/CMdialInIp",
    "/VirtFb/LonTalkPacketsPerSecond",
    "/VirtFb/LonTalkErrorsPerSecond",
    "/VirtFb/SystemEventMessage",
};
static_assert(sizeof(SMARTSERVERPOINT_SNVT_NAME) / sizeof(SMARTSERVERPOINT_SNVT_NAME[0]) ==
              SMARTSERVERPOINT_SNVT_COUNT);
static_assert(sizeof(SMARTSERVERPOINT_SNVT_TYPE) / sizeof(SMARTSERVERPOINT_SNVT_TYPE[0]) ==
              SMARTSERVERPOINT_SNVT_COUNT);
static_assert(sizeof(SMARTSERVERDEVICE_SNVT_SKIPLIST) / sizeof(SMARTSERVERDEVICE_SNVT_SKIPLIST[0]) ==
              SMARTSERVERDEVICE_SNVT_SKIPLIST_COUNT);

// How a format's value text becomes the datapoint's text, and how the value is validated.
enum SmartserverPoint_Formatting : uint8_t {
    SSP_UNCHANGED,
    SSP_REAL2,
    SSP_REAL1,
    SSP_DOUBLE,
    SSP_UNSIGNED,
    SSP_SIGNED,
    SSP_LEVEL,
    SSP_SWITCH,
    SSP_BOOLEAN,
    SSP_REGISTER
};
enum SmartserverPoint_Validation : uint8_t { SSV_NONE, SSV_RANGE, SSV_SETPOINTS, SSV_TIME, SSV_CURRENT, SSV_POSITIVE };
struct SmartserverPoint_Rule {
    SmartserverPoint_Formatting formatting;
    SmartserverPoint_Validation validation;
};
extern const SmartserverPoint_Rule SMARTSERVERPOINT_SNVT_RULE[SMARTSERVERPOINT_SNVT_COUNT];

struct SmartserverPoint {
    SmartserverDevice* device;       // the owner
    int32_t format;                  // 1 .. 57
    wString name;                    // the UCPTname without JSON-unsafe characters
    wString unit;                    // the SmartServer's "Unit", or empty
    uint8_t listen;                  // 0 for "Dp_Out..."; also the datapoint's writable flag
    uint8_t invalid;                 // the last validation failed
    uint8_t written;                 // validated at least once
    int32_t direction;               // 0 "Dp_Out", 1 "Dp_In", 2 otherwise
    WKDatapoint* datapoint;          // NULL until opened
    WKDatapoint_Listener* listener;  // on the datapoint
    uint32_t nextChangeCheck;        // monotonic seconds
    uint32_t nextValidation;
    char checked[65];  // the value's first 64 bytes at the last change check
};

// 0, 1 no name, -1 no memory; out may be NULL.
int SmartserverPoint_Initialize(SmartserverDevice* device, const char* name, const char* unit, int format,
                                const char* annotation, SmartserverPoint** out);
void SmartserverPoint_Dispose(SmartserverPoint* point);                     // unlistens; the datapoint stays open
void SmartserverPoint_SetValue(SmartserverPoint* point, const char* text);  // formatted into the datapoint (UPDATE)
// Appends the datapoint text for a SmartServer value text; out unchanged when unreadable.
void SmartserverPoint_FormatValue(SmartserverPoint* point, const char* text, wString* out);
int SmartserverPoint_FormatRegVal(SmartserverPoint* point, const char* text,
                                  wString* out);            // 0, 1 no datapoint, -1 unreadable
void SmartserverPoint_WriteValue(SmartserverPoint* point);  // validates the datapoint's value
void SmartserverPoint_ReadValue(SmartserverPoint* point);   // values come with the device's Read responses
void SmartserverPoint_WKDatapointEvent(WKDatapoint* datapoint, WKDatapoint_Listener* listener, int event);
void SmartserverPoint_Work(SmartserverPoint* point);

int SmartserverDevice_GetLonFormat(const char* attribute);  // the format index, 0 unknown or absent
const char* SmartserverDevice_GetType(int format);          // the datapoint type text; NULL outside 0 .. 57
bool SmartserverDevice_CheckSkipList(const char* name);     // true when the name holds a skip-list entry
void SmartserverPoint_ConvertRegValUnits(char* word);       // register unit word rewritten in place
void SmartserverPoint_FormatUnit(char* unit);               // SmartServer unit text rewritten in place
int SmartserverPoint_ValidateSetpValue(float value);        // 1 outside -150 .. 300, 2 about zero, else 0
