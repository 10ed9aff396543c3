#!/bin/sh
# Installs what is missing, builds, and restores the bundled sample (a short synthetic needle
# drop) as a typical LP side is restored: RIAA replay equalisation with the rumble filter,
# pop/click removal, Kestrel ONE (mono bass) and hum removal, the other restoration stages
# off. Prints the result line and the metrics report, and writes the spectrum picture of
# source and output beside the output (needle-drop-pa1-spectrum.png).
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh release
mkdir -p build/sample-output
./build/release/cli/quiramo-cli convert --report --plot -o build/sample-output -1 PA1 \
    --set UseRumbleFilter=YES --set PhonographPopClick=2 --set UseKestrelOne=YES --set UseHumRemoval=YES \
    --set UseGainRanging=NO --set UseCartridgeBalance=NO --set UseDiscEchoRemoval=NO \
    --set UseWowCorrection=NO --set UsePhlux2ResponseCorrection=NO --set UseLpDistortionCancel=NO \
    --set PhonographScratch=1 \
    samples/needle-drop.wav
