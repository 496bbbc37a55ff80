# Stores each case's control values as an Audacity 3.2 effect's current
# settings (pluginsettings.cfg), which it reads at start and applies when a
# scripting command runs the effect. The effects are found in the plug-in
# registry of a first start. Writes one line per case to CASES: operator,
# kind (ladspa or lv2) and the effect's name.
#   python3 audacity_settings.py CONFIG LADSPA.so CASES [OPERATOR VALUES LADSPA-NAMES LV2-NAMES]...
# VALUES comma-separated; NAMES the ports' names, '|'-separated, spaces as '_'.
import base64
import re
import sys

config, library, cases_path = sys.argv[1:4]
cases = [sys.argv[i:i + 4] for i in range(4, len(sys.argv), 4)]

registry = {}  # path -> that entry's keys
entry = None
for line in open(f'{config}/pluginregistry.cfg', encoding='utf-8'):
    line = line.rstrip('\n')
    if line.startswith('['):
        entry = {} if line.startswith('[pluginregistry/Effect/') else None
    elif entry is not None and '=' in line:
        key, value = line.split('=', 1)
        entry[key] = value
        if key == 'Path':
            registry[value] = entry


def find(op, kind):
    for path, keys in registry.items():
        if kind == 'lv2' and path == f'urn:audio-operators:{op}':
            return keys
        # A LADSPA effect is the library's, named by its label first.
        if kind == 'ladspa' and path.startswith(library + ';') and re.split(r'\W', keys.get('Name', ''))[0] == op:
            return keys
    return None


def escaped(text):  # as wxFileConfig writes a group's name
    return text.replace(':', '\\:').replace('=', '\\=')


lines = ['pluginsettingsversion=1.0', '[pluginsettings]']
written = []
for op, values, ladspa_names, lv2_names in cases:
    for kind, names in (('ladspa', ladspa_names), ('lv2', lv2_names)):
        keys = find(op, kind)
        if keys is None:
            sys.exit(f'audacity_settings.py: Audacity did not register {op} ({kind})')
        # The settings' group: the effect's family, vendor and symbol.
        ident = f"Effect_{keys['EffectFamily']}_{keys['Vendor']}_{keys['Symbol']}"
        group = 'pluginsettings/' + escaped('base64:' + base64.b64encode(ident.encode()).decode())
        parameters = ' '.join(f'{re.sub(r"[ /:=]", "_", n)}="{v}"'
                              for n, v in zip(names.strip('|').split('|'), values.split(',')))
        for sub in ('', '/private'):
            lines.append(f'[{group}{sub}]')
        for preset in ('FactoryDefaults', 'CurrentSettings'):
            lines += [f'[{group}/private/{preset}]', f'Parameters={parameters}']
            if preset == 'FactoryDefaults':
                lines.append('Initialized=1')
        written.append(f"{op} {kind} {keys['Name']}")
open(f'{config}/pluginsettings.cfg', 'w', encoding='utf-8').write('\n'.join(lines) + '\n')
open(cases_path, 'w', encoding='utf-8').write('\n'.join(written) + '\n')
