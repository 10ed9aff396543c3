#include "spatial/SurroundChannels.h"

#include "record/AudioFile.h"
#include "record/Catalogue.h"

namespace quiramo {

void showSurroundChannels(AudioFile& job, const char* fullLayout) {
    // The split outputs name the channels they write; every other type writes all six.
    const catalogue::OutputFormat* format = catalogue::findOutputFormat(job.dstFileType);
    const unsigned written = format != nullptr ? format->channelsWritten : 0;
    if (written == 2) return;
    job.setText(Column::channels, written == 1 ? "2 > 1" : fullLayout);
    job.postRefresh();
}

}  // namespace quiramo
