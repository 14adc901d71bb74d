#include "output_names.h"

#include "crt_image.h"

namespace brindle {

OutputNames output_names(const std::string& path, const std::string& crt_name) {
    OutputNames names;
    names.path = path;
    names.crt = is_crt_path(path);
    names.chips = names.crt ? path.substr(0, path.size() - 4) + ".partial.bin" : path;
    if (names.crt) names.temp = path + ".tmp";
    names.crt_name = crt_name.empty() ? crt_name_for(path) : crt_name;
    return names;
}

}  // namespace brindle
