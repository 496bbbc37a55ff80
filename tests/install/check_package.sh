#!/usr/bin/env bash
# The Debian package as a user gets it. cpack builds it from BUILD (the
# release build); it must hold fxhost, its modules, the manual page, the bash
# completion and the plug-ins where Debian's conventions put them. Then, as
# root, dpkg installs it (its dependencies, found by dpkg-shlibdeps, are what
# the build needed, so they are here), fxhost runs the demo from
# /usr/bin in an empty environment, man finds its page, LADSPA and LV2 hosts
# find the plug-ins where they look by default, Debian's python3 imports the
# Python module without PYTHONPATH and its tests pass against the installed
# fxhost, and the package is removed.
#   check_package.sh BUILD
set -uo pipefail
build="$1"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { echo "cpack failed"; exit 1; }
deb=$(ls -t "$build"/package/audio-operators_*.deb | head -1)
echo "package: $deb"
echo "depends: $(dpkg-deb -f "$deb" Depends)"
status=0
mlt_modules=$(pkg-config --variable=moduledir mlt-framework-7) mlt_data=$(pkg-config --variable=mltdatadir mlt-framework-7)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/bin/fxhost usr/lib/audio-operators/bin/fxhost usr/lib/audio-operators/operators/Hall.so \
            usr/lib/audio-operators/lib/glimmet.so usr/lib/audio-operators/lib/fxregistry.so \
            usr/lib/audio-operators/lib/fxpicture.so usr/lib/audio-operators/lib/fxmedia.so \
            usr/share/man/man1/fxhost.1.gz usr/share/bash-completion/completions/fxhost \
            usr/lib/ladspa/audio-operators.so usr/lib/lv2/audio-operators.lv2/manifest.ttl \
            "usr/${mlt_modules#/usr/}/libmltaudio-operators.so" "usr/${mlt_data#/usr/}/audio-operators/audio-operators.tapline.yml" \
            usr/share/kdenlive/effects/audio-operators.tapline.xml \
            "usr/lib/python3.$(/usr/bin/python3 -c 'import sys; print(sys.version_info[1])')/dist-packages/audio_operators$(
              /usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"; do
  grep -qx "./$path" <<<"$contents" || { echo "not in the package: /$path"; status=1; }
done
if [ "$(id -u)" != 0 ]; then
  echo "not root: the package's contents are checked, it is not installed"
  exit $status
fi
if dpkg-query -W -f='${Status}' audio-operators 2>/dev/null | grep -q "install ok installed"; then
  echo "audio-operators is already installed here: it is left as it is, not installed again"
  exit $status
fi
dpkg -i "$deb" >/dev/null || { echo "dpkg cannot install it"; dpkg --purge audio-operators >/dev/null; exit 1; }
work=$(mktemp -d)
trap 'dpkg --purge audio-operators >/dev/null; rm -rf "$work"' EXIT
clean=(env -i PATH=/usr/bin:/bin HOME="$work")
"${clean[@]}" fxhost --version || status=1
if "${clean[@]}" fxhost demo "$work/demo" >"$work/demo.log" 2>&1; then
  echo "fxhost demo: $(ls "$work/demo"/*.wav | wc -l) sound files, $(ls "$work/demo"/*.png | wc -l) pictures"
  [ "$(ls "$work/demo"/*.png | wc -l)" -eq "$("${clean[@]}" fxhost list | wc -l)" ] || status=1
else
  echo "fxhost demo failed:"; tail -n 5 "$work/demo.log"; status=1
fi
"${clean[@]}" man -w fxhost >/dev/null || { echo "man does not find fxhost's page"; status=1; }
plugins=$("${clean[@]}" analyseplugin /usr/lib/ladspa/audio-operators.so 2>/dev/null | grep -c "Plugin Label")
lv2=$("${clean[@]}" lv2ls 2>/dev/null | grep -c "^urn:audio-operators:")
echo "LADSPA plug-ins in /usr/lib/ladspa: $plugins; LV2 plug-ins found by lv2ls: $lv2"
[ "$plugins" -gt 0 ] && [ "$plugins" -eq "$lv2" ] || status=1
python=$("${clean[@]}" /usr/bin/python3 -c 'import audio_operators as ao; print(ao.__file__, len(ao.list()))') ||
  status=1
echo "Python module: $python"
# Its tests against the installed module and fxhost (the build's module is
# on no path without AUDIO_OPERATORS_BUILD).
tests=$(cd "$(dirname "$0")/../python" && pwd)
"${clean[@]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$tests" 2>&1 | tail -n 5
[ "${PIPESTATUS[0]}" = 0 ] || status=1
filters=$("${clean[@]}" melt -query filters 2>/dev/null | grep -c "audio-operators\.")
described=$("${clean[@]}" melt -query filter=audio-operators.tapline 2>/dev/null | grep -c "identifier: delay")
echo "MLT filters melt finds: $filters"
[ "$filters" -eq "$plugins" ] && [ "$described" -eq 1 ] || status=1
exit $status
