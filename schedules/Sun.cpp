/*
 * Computes sunrise and sunset by iteration, and from them whether it is night. A date becomes
 * centuries, Position turns those into the sun's coordinates, HourAngle gives the angle between
 * noon and the crossing, and CalcTime repeats this at its own last estimate until the hour
 * settles. RiseSet then decides whether that hour falls in the asked date, and sunTime and
 * isNightPeriod build on its answer. Hours may lie outside 0 to 24 until RiseSet has fitted them;
 * angles pass between functions in degrees.
 */
#include "schedules/Sun.h"

#include <cmath>

#include "schedules/Clock.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRefraction = 0.5666666666666667;       // 34 arc-minutes at the horizon
constexpr double kConverged = 0.0016666666666666668;     // 0.1 minute, in hours
constexpr double kDay = 1.0 / 36524;                     // one day in centuries
constexpr double kMaxInstant = 31556952.0 * 2147483647;  // seconds of the years an int holds

// x into [0, m): by fmod, so that a huge angle costs no more than a small one
// (subtracting m from 1e19 changes nothing); NaN for an x that is not finite.
double Reduce(double x, double m)
{
    x = std::fmod(x, m);
    if (x < 0)
        x += m;
    return x < m ? x : 0;  // a tiny negative x rounds up to m
}

// A place the formulas know: finite, the latitude within the poles.
bool IsPlace(double latitude, double longitude) { return std::isfinite(longitude) && std::fabs(latitude) <= 90; }

struct SunPlace {
    double L, g, lambda, epsilon, alpha, E, delta, h0;
};

SunPlace Position(double T)
{
    // The order matters, since later steps read the fields set above them. At distance 1, h0 is
    // -(0.5667 + 0.2666), about -0.833 degrees: the height of the sun's centre when its upper edge
    // touches the horizon.
    SunPlace p;
    p.L = MeanLonOfSun(T);
    p.g = MeanAnomaly(T);
    p.lambda = EclipticLon(p.g, p.L);
    p.epsilon = OblOfEcliptic(T);
    p.alpha = Ascension(p.lambda, p.epsilon);
    p.E = EqnOfTime(p.L, p.alpha);
    p.delta = Declination(p.epsilon, p.lambda);
    p.h0 = -(kRefraction + SemidiameterOfSun(DistanceFromSun(p.g)));
    return p;
}

double NoonCenturies(int year, int month, int day, double longitude, double* noon)
{
    *noon = 12 - longitude / 15;
    // T takes the whole hour while *noon keeps the fraction: 18 degrees east gives noon 10.8 and T
    // at 10:00, close enough to start the iteration.
    return NumCenturies((double)AbsTime(year, month, day, (int)*noon, 0));
}

}  // namespace

bool Sun_IsInstant(double epoch) { return std::fabs(epoch) < kMaxInstant; }

double radian(double degrees) { return kPi * degrees / 180; }
double degree(double radians) { return 180 * radians / kPi; }

int64_t AbsTime(int year, int month, int day, int hour, int minute)
{
    double midnight;
    Clock_ScanDate(&midnight, year, month, day);
    // The hour may exceed 23: noon at 180 degrees west is 24, which lands on the next midnight.
    return (int64_t)midnight + 3600 * (int64_t)hour + 60 * (int64_t)minute;
}

// A century is 36524 days here, the same unit as in kDay and in the 876576 hours of CalcTime; they
// must change together.
double NumCenturies(double epoch) { return (epoch - 946728000) / 3155673600.0; }
double MeanLonOfSun(double T) { return Reduce(280.46 + 35999.7856376 * T, 360); }
double MeanAnomaly(double T) { return Reduce(357.528 + 35998.0653572 * T, 360); }
double EclipticLon(double g, double L) { return L + 1.915 * sin(radian(g)) + 0.020 * sin(radian(2 * g)); }
double OblOfEcliptic(double T) { return 23.439 - 0.0146096 * T; }

double Ascension(double lambda, double epsilon)
{
    double y = tan(radian(epsilon) / 2);
    y *= y;
    double l = radian(lambda);
    // The series keeps alpha near lambda in every quadrant, so L - alpha in EqnOfTime stays a
    // small angle and needs no unwrapping.
    return degree(l - y * sin(2 * l) + 0.5 * y * y * sin(4 * l));
}

double EqnOfTime(double L, double alpha) { return L - alpha; }
double Declination(double epsilon, double lambda) { return degree(asin(sin(radian(epsilon)) * sin(radian(lambda)))); }
double DistanceFromSun(double g) { return 1.00014 - 0.01671 * cos(radian(g)) - 0.00014 * cos(radian(2 * g)); }
double SemidiameterOfSun(double R) { return 0.2666 / R; }

double HourAngle(double delta, double latitude, double h0)
{
    double d = radian(delta), f = radian(latitude);
    double x = sin(radian(h0)) / (cos(d) * cos(f)) - tan(d) * tan(f);
    // No crossing: x of 1 or more means the sun stays below h0, -1 or less that it stays above. At
    // latitude 70 and declination 23.4 the tangent product is about 1.19, so the result is 180.
    if (x >= 1)
        return 0;
    if (x <= -1)
        return 180;
    return degree(acos(x));
}

double CalcTime(int flag, double T, double latitude, double longitude, double t0)
{
    double t = t0;
    for (int i = 0; i < 10; i++) {
        SunPlace p = Position(T);
        double H = HourAngle(p.delta, latitude, p.h0);
        // Tested before the sign is applied, so a day without a crossing leaves as exactly 0 or
        // 180, which RiseSet compares for equality.
        if (H == 0 || H == 180)
            return H;
        if (!flag)
            H = -H;
        // 15 degrees make an hour: with E and longitude 0, H = 90 gives sunrise at 6 and H = -90
        // sunset at 18.
        t = 12 - (p.E + longitude + H) / 15;
        // Moves T by the change of the estimate, in hours per century, so the next pass uses the
        // sun's position at the event itself.
        T += (t - t0) / 876576;
        if (std::fabs(t - t0) < kConverged)
            return t;
        t0 = t;
    }
    return t;
}

int RiseSet(int year, int month, int day, double latitude, double longitude, double* hour, int flag, int zone)
{
    if (!IsPlace(latitude, longitude))
        return -1;
    double noon;
    double T = NoonCenturies(year, month, day, longitude, &noon);
    double t = CalcTime(flag, T, latitude, longitude, noon);
    if (t == 0)
        return 2;
    if (std::fabs(t) == 180) {
        // No crossing today, yet yesterday's event may have run past midnight into this date; 24
        // or more after adding the zone means it did.
        double t1 = CalcTime(flag, T - kDay, latitude, longitude, noon);
        if (t1 == 0)
            return 2;
        if (std::fabs(t1) == 180 || zone + t1 < 24)
            return 1;
        *hour = zone + t1 - 24;  // the previous day's event spills into this date
        return 0;
    }
    double s = zone + t;
    if (s > 24) {
        // Today's event falls on tomorrow, so only yesterday's can lie in this date. With 24.02
        // today and 23.99 yesterday the date has none.
        double t1 = CalcTime(flag, T - kDay, latitude, longitude, noon);
        if (t1 == 0)
            return 2;
        if (std::fabs(t1) == 180)
            return 1;
        if (zone + t1 < 24)
            return flag ? 1 : 2;
        s = zone + t1;
    } else if (s < 0) {
        // The mirror case: today's event fell on yesterday. If tomorrow's comes to -0.05, it lies
        // in this date at 23.95 once Reduce has added 24.
        double t1 = CalcTime(flag, T + kDay, latitude, longitude, noon);
        // No crossing on the day after is no hour: taken as one it made an
        // event at 00:00:00 (0) or 12:00:00 (-180) of a date that has none.
        if (t1 == 0)
            return 2;
        if (std::fabs(t1) == 180)
            return 1;
        if (zone + t1 > 0)
            return flag ? 1 : 2;
        s = zone + t1;
    }
    *hour = Reduce(s, 24);  // exactly 24 becomes 0
    return 0;
}

int sunTime(int year, int month, int day, double latitude, double longitude, int flag, int* hour, int* minute,
            int* second)
{
    double h = 0;
    int r = RiseSet(year, month, day, latitude, longitude, &h, flag, 0);
    if (r != 0) {
        *hour = *minute = *second = 0;
        // The codes change places: RiseSet's 2 (below) is 1 here, and its 1 (above) is 2.
        return r < 0 ? r : r == 2 ? 1 : 2;
    }
    int secs = int(3600 * h);
    *hour = secs / 3600;
    *minute = (secs - *hour * 3600) / 60;
    *second = secs % 60;
    if (*hour == 24)
        *hour = 0;
    return 0;
}

double SunAltitude(double epoch, double latitude, double longitude)
{
    SunPlace p = Position(NumCenturies(epoch));
    // Negative hours from an epoch before 1970 do no harm: -1 and 23 differ by 360 degrees in ha,
    // which cos ignores.
    double utcHours = std::fmod(epoch / 3600, 24);
    double ha = radian(15 * (utcHours - 12) + longitude + p.E);
    double d = radian(p.delta), f = radian(latitude);
    return degree(asin(sin(f) * sin(d) + cos(f) * cos(d) * cos(ha)));
}

int isNightPeriod(double epoch, double latitude, double longitude)
{
    if (!IsPlace(latitude, longitude) || !Sun_IsInstant(epoch))
        return -1;
    int64_t year;
    int month, day, hour, minute, second;
    Clock_PrintDate(&year, &month, &day, &hour, &minute, &second, epoch);
    double now = hour + minute / 60.0 + second / 3600.0;
    double noon;
    double T = NoonCenturies((int)year, month, day, longitude, &noon);
    double rise = 0, set = 0;
    int r1 = RiseSet((int)year, month, day, latitude, longitude, &rise, 1, 0);
    int r2 = RiseSet((int)year, month, day, latitude, longitude, &set, 0, 0);
    if (r1 || r2) {
        // A missing event may only lie outside the UTC date while the sun does
        // cross the horizon that day: then the sun's altitude decides.
        int flag = r1 ? 1 : 0;
        double t = CalcTime(flag, T, latitude, longitude, noon);
        if (t != 0 && std::fabs(t) != 180) {
            SunPlace p = Position(NumCenturies(epoch));
            return SunAltitude(epoch, latitude, longitude) < p.h0;
        }
        // No crossing at all: 2 means the sun stays below, which is night, and 1 means day.
        int r = r1 ? r1 : r2;
        return r == 2;
    }
    // Far from Greenwich the sunset can come first within a UTC date. Near longitude 180 it sets
    // about 6 and rises about 18, so night is the span between them rather than outside them.
    if (set > rise)
        return now < rise || now >= set;
    return set <= now && now < rise;
}
