// Writes values "Value0", "Value1", ... to one key of a file hive, printing "wrote <i>" after
// each write has returned, so a test can kill it at any moment and know what must survive.
//   hive_writer <folder> <key> <prefix> <count> <value-bytes>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/linux/file_settings_hive.h"
#include "settings.h"

using namespace tarnleaf::viewer;

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    FileSettingsHive hive(argv[1]);
    const std::string key = argv[2];
    const std::string prefix = argv[3];
    const long count = std::strtol(argv[4], nullptr, 10);
    const std::size_t size = std::strtoul(argv[5], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        HiveValue value = StringValue(std::string(size, static_cast<char>('a' + i % 26)));
        if (!hive.WriteValues(key, {{name, value}})) {
            std::cout << "failed " << i << std::endl;
            return 1;
        }
        std::cout << "wrote " << i << std::endl;
    }
    return 0;
}
