# Drives a running Audacity through mod-script-pipe: for each case on
# standard input (operator, kind, effect name), imports CLIP, runs the
# effect with its stored settings, exports DIR/audacity.OPERATOR.KIND.wav
# and removes the track. Prints "OPERATOR KIND ok" or what went wrong.
#   python3 audacity_pipe.py CLIP DIR < CASES
import errno
import json
import os
import signal
import sys
import time

clip, folder = sys.argv[1:3]
uid = os.getuid()
to_name, from_name = f'/tmp/audacity_script_pipe.to.{uid}', f'/tmp/audacity_script_pipe.from.{uid}'


def timed_out(*_):
    raise TimeoutError('Audacity did not answer')


signal.signal(signal.SIGALRM, timed_out)
# Audacity makes its pipes and waits on them once its window is up.
deadline = time.monotonic() + 120
while True:
    try:
        os.close(os.open(to_name, os.O_WRONLY | os.O_NONBLOCK))
        break
    except OSError as e:
        if e.errno not in (errno.ENOENT, errno.ENXIO) or time.monotonic() > deadline:
            sys.exit(f'no scripting pipe: {e}')
        time.sleep(0.5)
signal.alarm(30)
to_pipe = open(to_name, 'w')
from_pipe = open(from_name)


def command(text, seconds=60):
    signal.alarm(seconds)
    to_pipe.write(text + '\n')
    to_pipe.flush()
    lines = []
    while True:
        line = from_pipe.readline()
        if not line:
            raise EOFError('Audacity closed its pipe')
        if line == '\n' and lines and lines[-1].startswith('BatchCommand finished'):
            break
        lines.append(line.rstrip('\n'))
    signal.alarm(0)
    if lines[-1] != 'BatchCommand finished: OK':
        raise RuntimeError(f'{text}: ' + ' / '.join(l for l in lines if l))
    return '\n'.join(lines[:-1])


# Audacity takes commands only once it has started: until then a command can
# go unanswered.
for attempt in range(10):
    try:
        command('Help: Command=Help', 10)
        break
    except TimeoutError:
        if attempt == 9:
            raise
commands = json.loads(command('GetInfo: Type=Commands Format=JSON'))
ids = {}
for c in commands:
    ids.setdefault(c['name'], []).append(c['id'])
for line in sys.stdin:
    op, kind, name = line.rstrip('\n').split(' ', 2)
    found = ids.get(name, [])
    if len(found) != 1:
        print(op, kind, f'{len(found)} scripting commands named "{name}"')
        continue
    if ':' in found[0]:
        print(op, kind, f'its command "{found[0]}" holds a colon, where Audacity\'s command parser splits')
        continue
    out = f'{folder}/audacity.{op}.{kind}.wav'
    try:
        command(f'Import2: Filename="{clip}"')
        command('SelectAll:')
        command(f'{found[0]}:')
        command(f'Export2: Filename="{out}" NumChannels=2')
        command('SelectAll:')
        command('RemoveTracks:')
        print(op, kind, 'ok')
    except (RuntimeError, TimeoutError) as e:
        print(op, kind, e)
