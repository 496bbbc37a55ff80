# Puts a WAV file into an Ardour session made by ardour_session.lua: the file
# among the session's audio files, a source per channel, a region holding the
# whole file at the start of the track's playlist (no fades), and the session
# range over it.
#   python3 ardour_region.py DIR NAME CLIP.wav
import os
import re
import shutil
import sys
import wave

folder, name, clip = sys.argv[1:4]
with wave.open(clip) as w:
    frames, channels = w.getnframes(), w.getnchannels()
audio = os.path.join(folder, 'interchange', name, 'audiofiles')
os.makedirs(audio, exist_ok=True)
shutil.copy(clip, os.path.join(audio, 'clip.wav'))
path = os.path.join(folder, name + '.ardour')
xml = open(path).read()
counter = re.search(r'id-counter="(\d+)"', xml)
first = int(counter.group(1)) + 1  # ids the session has not used
xml = xml.replace(counter.group(0), f'id-counter="{first + channels + 2}"')
sources = ''.join(f'    <Source id="{first + c}" name="clip.wav" type="audio" flags="" origin="clip.wav" '
                  f'gain="1" channel="{c}"/>\n' for c in range(channels))
refs = ' '.join(f'source-{c}="{first + c}"' for c in range(channels))
region = (f'<Region id="{first + channels}" name="clip.1" start="0" length="{frames}" position="0" '
          f'fade-in-active="0" fade-out-active="0" envelope-active="0" channels="{channels}" {refs}/>')
xml = xml.replace('<Sources/>', '<Sources>\n' + sources + '  </Sources>')
xml, found = re.subn(r'(<Playlist id="\d+" name="[^"]*" type="audio"[^>]*)/>',
                     lambda m: m.group(1) + '>\n      ' + region + '\n    </Playlist>', xml, count=1)
if found != 1:
    sys.exit('ardour_region.py: no empty audio playlist in ' + path)
xml = xml.replace('<Locations/>', f'<Locations>\n    <Location id="{first + channels + 1}" name="session" start="0" '
                  f'end="{frames}" flags="IsSessionRange" locked="0"/>\n  </Locations>')
xml = xml.replace('session-range-is-free="1"', 'session-range-is-free="0"')
open(path, 'w').write(xml)
