// Builds without cairo and FFTW (the 32-bit build) draw no pictures.
#include "picture.h"

namespace fxtools {

bool writePicture(const std::string&, const std::string&, const std::string&, const std::string&, PictureFormat,
                  FrequencyScale, std::string& error) {
    error = "this build of fxhost draws no pictures (built without cairo and FFTW)";
    return false;
}

} // namespace fxtools
