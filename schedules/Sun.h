#pragma once
// Sunrise, sunset and night at a place on Earth from the low-precision solar
// coordinates of the almanac, refined by iteration. Pure functions on UTC
// dates; latitude north and longitude east positive, in degrees. A latitude
// beyond the poles or one that is not a number, a longitude that is not
// finite, and an instant whose year an int cannot hold are no place or date:
// -1, never a made-up event.
#include <cstdint>

double radian(double degrees);
double degree(double radians);
int64_t AbsTime(int year, int month, int day, int hour, int minute);  // epoch seconds, read as UTC
double NumCenturies(double epoch);
double MeanLonOfSun(double T);
double MeanAnomaly(double T);
double EclipticLon(double g, double L);
double OblOfEcliptic(double T);
double Ascension(double lambda, double epsilon);
double EqnOfTime(double L, double alpha);
double Declination(double epsilon, double lambda);
double DistanceFromSun(double g);
double SemidiameterOfSun(double R);
double HourAngle(double delta, double latitude, double h0);  // exactly 0 or 180 without a crossing
double CalcTime(int flag, double T, double latitude, double longitude, double t0);  // flag: sunrise
// 0 hour written, 1 the sun stays above all day, 2 it stays below (or the event is outside the date), -1 no place
int RiseSet(int year, int month, int day, double latitude, double longitude, double* hour, int flag, int zone);
// 0 written, 1 the sun stays below, 2 it stays above, -1 no place (zeros written); flag 1 sunrise, 0 sunset
int sunTime(int year, int month, int day, double latitude, double longitude, int flag, int* hour, int* minute,
            int* second);
int isNightPeriod(double epoch, double latitude, double longitude);  // 1 night, 0 day, -1 no place or instant
bool Sun_IsInstant(double epoch);  // finite, and its year fits the int the functions take
double SunAltitude(double epoch, double latitude, double longitude);  // degrees above the horizon
