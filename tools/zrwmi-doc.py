#!/usr/bin/env python3
"""The man page zrwmi(1) and the bash completion of zrwmi, both made from what `zrwmi --help` prints,
so that a command or option added to the tool appears in both without an edit here.

  zrwmi-doc.py man        --zrwmi BIN --template dist/zrwmi.1.in --out zrwmi.1
  zrwmi-doc.py completion --zrwmi BIN --schema schema/ --out zrwmi.bash
  zrwmi-doc.py check      --zrwmi BIN --man zrwmi.1 --table host/cli/command_table.cpp
  zrwmi-doc.py check-usage --binary zr-mksmbios --man dist/zr-mksmbios.1   (usage line = help)

The help text is read as it is laid out: the "usage:" lines, a "commands:" list whose entries begin
two spaces in (a synopsis, two or more spaces, a summary; lines further in continue an entry), then
notes of the form "A, B and C take OPTIONS".
"""
import argparse
import glob
import os
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z][a-z0-9-]*")
NAME = re.compile(r"^[a-z][a-z0-9-]*$")


class Command:
    def __init__(self, synopsis):
        self.synopsis = synopsis
        self.summary = ""
        self.names = []
        self.options = {}  # option -> its argument word ("" for none)


def option_arguments(text):
    """Each --option of a synopsis with the word after it when that word is an argument."""
    found = {}
    words = re.sub(r"[\[\]]", " ", text).split()
    for i, word in enumerate(words):
        if OPTION.fullmatch(word):
            nxt = words[i + 1] if i + 1 < len(words) else ""
            # An argument is written in capitals (FILE, ADDR:PORT) or as choices (mof|json).
            is_argument = ("|" in nxt and nxt != "|") or (nxt.upper() == nxt and re.search(r"[A-Z]", nxt) is not None)
            found[word] = nxt if is_argument and not nxt.startswith("-") else ""
    return found


def parse_help(text):
    usage, commands, notes = [], [], []
    section = "usage"
    for line in text.splitlines():
        if not line.strip():
            continue
        if line.startswith("usage:"):
            usage.append(line[len("usage:"):].strip())
        elif line.strip() == "commands:":
            section = "commands"
        elif section == "usage" and line.startswith(" "):
            usage.append(line.strip())
        elif section == "commands" and re.match(r"^  \S", line):
            parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            command = Command(parts[0])
            command.summary = parts[1] if len(parts) > 1 else ""
            commands.append(command)
        elif section == "commands" and line.startswith("    ") and commands:
            command = commands[-1]
            command.summary = (command.summary + " " + line.strip()).strip()
        else:
            section = "notes"
            notes.append(line.strip())
    for command in commands:
        for part in re.split(r"\s\|\s", command.synopsis):
            first = part.split()[0]
            if NAME.match(first) and first not in command.names:
                command.names.append(first)
        command.options = option_arguments(command.synopsis)
    # "enum, get, query, inventory and classes take --namespace NS ... and --format mof|json;"
    note_text = " ".join(notes)
    for clause in re.split(r"[;.]\s*", note_text):
        m = re.match(r"^(.+?) takes? (.*)$", clause)
        if not m:
            continue
        names = [n.strip() for n in re.split(r",| and ", m.group(1)) if n.strip()]
        extra = option_arguments(m.group(2))
        for command in commands:
            if set(command.names) & set(names):
                for option, argument in extra.items():
                    command.options.setdefault(option, argument)
    global_options = {}
    for line in usage:
        global_options.update(option_arguments(line))
    return usage, commands, notes, global_options


def run_help(zrwmi):
    return subprocess.run([zrwmi, "--help"], check=True, capture_output=True, text=True).stdout


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def man_page(args):
    usage, commands, notes, _ = parse_help(run_help(args.zrwmi))
    synopsis = "\n.br\n".join(".B zrwmi\n" + roff(line[len("zrwmi"):].strip()) for line in usage)
    entries = []
    for command in commands:
        entries.append(".TP\n\\fB" + roff(command.synopsis) + "\\fR\n" + roff(command.summary))
    if notes:
        entries.append(".PP\n" + roff(" ".join(notes)))
    version = subprocess.run([args.zrwmi, "--version"], check=True, capture_output=True,
                             text=True).stdout.split()[-1]
    with open(args.template, encoding="utf-8") as f:
        page = f.read()
    page = (page.replace("@VERSION@", version).replace("@SYNOPSIS@", synopsis)
                .replace("@COMMANDS@", "\n".join(entries)))
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(page)


def class_names(schema_dir):
    names = []
    for path in sorted(glob.glob(os.path.join(schema_dir, "*.mof"))):
        with open(path, encoding="utf-8") as f:
            names += re.findall(r"^\s*class\s+(\w+)", f.read(), flags=re.M)
    return names


def completion(args):
    _, commands, _, global_options = parse_help(run_help(args.zrwmi))
    names = list(dict.fromkeys(n for c in commands for n in c.names))
    per_command, choices, takes_value, takes_file = [], [], set(), set()
    generic = {}  # option -> every choice any command gives it

    def note(option, argument):
        if argument:
            takes_value.add(option)
        if "FILE" in argument:
            takes_file.add(option)
        if "|" in argument:
            generic.setdefault(option, []).extend(argument.split("|"))

    for option, argument in global_options.items():
        note(option, argument)
    for command in commands:
        for name in command.names:
            per_command.append('    %s) opts="%s" ;;' % (name, " ".join(sorted(command.options))))
        for option, argument in sorted(command.options.items()):
            note(option, argument)
            if "|" in argument:
                for name in command.names:
                    choices.append('    %s:%s) words="%s" ;;' % (name, option, argument.replace("|", " ")))
    for option, words in sorted(generic.items()):
        choices.append('    *:%s) words="%s" ;;' % (option, " ".join(dict.fromkeys(words))))
    script = TEMPLATE_COMPLETION % {
        "commands": " ".join(names),
        "globals": " ".join(sorted(global_options)),
        "takes_value": "|".join(sorted(takes_value)) or "--none",
        "takes_file": "|".join(sorted(takes_file)) or "--none",
        "per_command": "\n".join(dict.fromkeys(per_command)),
        "choices": "\n".join(dict.fromkeys(choices)),
        "classes": " ".join(class_names(args.schema)),
    }
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(script)


TEMPLATE_COMPLETION = r"""# bash completion for zrwmi, made from `zrwmi --help` and the schema when zrwmi was built.
_zrwmi() {
  local cur prev word command="" i opts="" words=""
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    case "$word" in
    %(takes_value)s) ((i++)) ;;
    -*) ;;
    *) command="$word"; break ;;
    esac
  done
  case "$command:$prev" in
%(choices)s
    *:--root) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    *:--namespace) COMPREPLY=($(compgen -W 'root\\ZRX root\\wmi' -- "$cur")); return ;;
  esac
  if [ -n "$words" ]; then COMPREPLY=($(compgen -W "$words" -- "$cur")); return; fi
  case "$prev" in
  %(takes_file)s) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  %(takes_value)s) return ;;
  esac
  if [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "%(globals)s %(commands)s" -- "$cur"))
    return
  fi
  opts=""
  case "$command" in
%(per_command)s
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  elif [ "$command" = enum ] || [ "$command" = get ]; then
    COMPREPLY=($(compgen -W "%(classes)s" -- "$cur"))
  elif [ "$command" = mofcomp ]; then
    COMPREPLY=($(compgen -f -X '!*.mof' -- "$cur") $(compgen -d -- "$cur"))
  fi
}
complete -F _zrwmi zrwmi
"""


def check(args):
    """Fails when the man page lacks a command or option that --help shows, or --help lacks a
    command of the dispatch table."""
    usage, commands, _, global_options = parse_help(run_help(args.zrwmi))
    page = unescaped_page(args.man)
    problems = []
    for command in commands:
        if command.synopsis not in page:
            problems.append("man page lacks the command line '%s'" % command.synopsis)
        for option in command.options:
            if option not in page:
                problems.append("man page lacks %s of %s" % (option, command.synopsis))
    options_section = page.split(".SH OPTIONS", 1)[-1].split(".SH ", 1)[0]
    for option in global_options:
        if not re.search(r"^\.B[IR]? " + re.escape(option) + r"\b", options_section, flags=re.M):
            problems.append("the man page's OPTIONS section does not describe %s" % option)
    with open(args.table, encoding="utf-8") as f:
        table = re.findall(r'^\s*\{\s*"([a-z][a-z0-9-]*)"', f.read(), flags=re.M)
    helped = {n for c in commands for n in c.names}
    for name in table:
        if name not in helped:
            problems.append("zrwmi --help does not list the command '%s'" % name)
    if not commands or not table:
        problems.append("no commands found (help: %d, table: %d)" % (len(commands), len(table)))
    for problem in problems:
        print("zrwmi-doc: " + problem, file=sys.stderr)
    return 1 if problems else 0


def unescaped_page(path):
    with open(path, encoding="utf-8") as f:
        return f.read().replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def check_usage(args):
    """Fails when the man page lacks an option or choice of the usage line the tool prints when
    it is run without arguments."""
    result = subprocess.run([args.zrwmi], capture_output=True, text=True)
    usage = (result.stdout + result.stderr).strip()
    page = unescaped_page(args.man)
    words = set(OPTION.findall(usage))
    for argument in option_arguments(usage).values():
        words.update(argument.split("|") if "|" in argument else [])
    missing = sorted(w for w in words if w not in page)
    for word in missing:
        print("zrwmi-doc: %s lacks %s of '%s'" % (args.man, word, usage), file=sys.stderr)
    return 1 if missing or not words else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["man", "completion", "check", "check-usage"])
    parser.add_argument("--zrwmi", "--binary", dest="zrwmi", required=True)
    parser.add_argument("--template")
    parser.add_argument("--schema")
    parser.add_argument("--man")
    parser.add_argument("--table")
    parser.add_argument("--out")
    args = parser.parse_args()
    if args.action == "man":
        man_page(args)
    elif args.action == "completion":
        completion(args)
    elif args.action == "check":
        return check(args)
    else:
        return check_usage(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
