// Version and Build for the fuzz targets, which never show them.
#include <string>
extern const std::string Version = "0000000";
extern const std::string Build = "1970-01-01T00:00:00+0000";
