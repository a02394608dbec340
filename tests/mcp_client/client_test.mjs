// Drives `zorv mcp-serve` with the official MCP TypeScript SDK client, as an
// agent host would: lists the tools, calls each of the 22 in a throw-away
// project and checks what the calls left on disk.
//
//   node client_test.mjs <zorv>
//
// Exits non-zero when any case fails; each case prints its own line.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

if (!process.argv[2]) {
  console.error('usage: node client_test.mjs <zorv>');
  process.exit(2);
}
// Absolute, since the children run in the fixture projects.
const zorvBin = path.resolve(process.argv[2]);

const TOOL_NAMES = [
  'zorv_context', 'zorv_converge', 'zorv_diff', 'zorv_doctor', 'zorv_finish', 'zorv_log',
  'zorv_restore', 'zorv_seal', 'zorv_show', 'zorv_spec_add', 'zorv_spec_done',
  'zorv_spec_reopen', 'zorv_spec_show', 'zorv_spec_status', 'zorv_status', 'zorv_summary',
  'zorv_task', 'zorv_verify', 'zorv_workspace_create', 'zorv_workspace_delete',
  'zorv_workspace_list', 'zorv_workspace_status',
];

// The variables that pick an agent, an output format or colours are not
// inherited, and HOME is private, as for every other test that runs zorv.
const CLEANED = [
  'ZORV_AGENT_ID', 'CLAUDE_CODE_SESSION_ID', 'CLAUDE_SESSION_ID', 'ANTHROPIC_SESSION_ID',
  'CLAUDECODE', 'CODEX_SESSION', 'CODEX_SESSION_ID', 'ZORV_FORMAT', 'CLICOLOR_FORCE', 'CLICOLOR',
  'NO_COLOR',
];

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-mcp-client-'));
const home = path.join(root, 'home');
fs.mkdirSync(home);
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') };
for (const name of CLEANED) delete env[name];

function run(program, args, cwd) {
  const r = spawnSync(program, args, { cwd, env, encoding: 'utf8' });
  if (r.error) throw r.error;
  return r;
}

function mustRun(program, args, cwd) {
  const r = run(program, args, cwd);
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

function write(dir, rel, content) {
  fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
  fs.writeFileSync(path.join(dir, rel), content);
}

function makeProject(name) {
  const dir = path.join(root, name);
  fs.mkdirSync(dir);
  mustRun('git', ['init', '-q', '-b', 'main'], dir);
  mustRun('git', ['config', 'user.name', 'Client Test'], dir);
  mustRun('git', ['config', 'user.email', 'client@example.com'], dir);
  write(dir, 'app.py', 'print("app")\n');
  mustRun('git', ['add', '-A'], dir);
  mustRun('git', ['commit', '-q', '-m', 'base'], dir);
  mustRun(zorvBin, ['init', '--yes', '--bare'], dir);
  return dir;
}

// A project whose git history also holds `rel`, imported as the baseline.
function projectWithFile(name, rel, content) {
  const dir = makeProject(name);
  write(dir, rel, content);
  mustRun('git', ['add', rel], dir);
  mustRun('git', ['commit', '-q', '-m', rel], dir);
  mustRun(zorvBin, ['bridge', 'import'], dir);
  return dir;
}

// Records as the program stores them.
function specs(dir) {
  const specDir = path.join(dir, '.zorv', 'specs');
  return fs.readdirSync(specDir).filter((f) => f.endsWith('.json'))
    .map((f) => JSON.parse(fs.readFileSync(path.join(specDir, f), 'utf8')));
}
function spec(dir, id) {
  const found = specs(dir).find((s) => s.id === id);
  assert.ok(found, `no spec ${id} on disk`);
  return found;
}
function seals(dir) {
  return JSON.parse(mustRun(zorvBin, ['log', '--all', '--format', 'json'], dir));
}

async function connect(cwd, extraEnv = {}) {
  const transport = new StdioClientTransport({
    command: zorvBin, args: ['mcp-serve'], cwd, env: { ...env, ...extraEnv }, stderr: 'pipe',
  });
  const stderr = [];
  transport.stderr.on('data', (chunk) => stderr.push(chunk));
  const client = new Client({ name: 'zorv-client-test', version: '1.0.0' });
  await client.connect(transport);
  // The SDK parses answers into its own types; the raw messages show what
  // the server actually sent.
  const raw = [];
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    raw.push(message);
    deliver(message, extra);
  };
  return { client, raw, stderr };
}

let passed = 0;
let failed = 0;
async function test(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split('\n').join('\n     ')}`);
  }
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.equal(typeof result.isError, 'boolean');
  return result.content[0].text;
}

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof McpError, `not a protocol error: ${e}`);
    assert.equal(e.code, code);
    assert.match(e.message, message);
    return true;
  });
}

const project = makeProject('project');
const { client, raw, stderr } = await connect(project);

async function call(name, args = {}) {
  return client.callTool({ name, arguments: args });
}
async function ok(name, args) {
  const result = await call(name, args);
  const text = textOf(result);
  assert.equal(result.isError, false, `${name} ${JSON.stringify(args)} failed: ${text}`);
  return text;
}
async function toolError(name, args) {
  const result = await call(name, args);
  const text = textOf(result);
  assert.equal(result.isError, true, `${name} ${JSON.stringify(args)} succeeded: ${text}`);
  return text;
}

let specId;
let serverAgent;
const sealIds = {};

await test('tools/list: the 22 tools sorted by name, each only name, description, inputSchema', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
  const answer = raw.find((m) => m.result?.tools);
  assert.ok(answer, 'no raw tools/list answer');
  assert.deepEqual(Object.keys(answer.result), ['tools']);
  for (const tool of answer.result.tools) {
    assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema'], tool.name);
  }
  const seal = answer.result.tools.find((t) => t.name === 'zorv_seal');
  assert.equal(seal.description, 'Create a checkpoint (seal) of your current work. Run after each '
    + 'meaningful unit of progress. Seals are immutable snapshots.');
  assert.equal(seal.inputSchema.title, 'SealParams');
  assert.equal(seal.inputSchema.type, 'object');
  assert.deepEqual(Object.keys(seal.inputSchema.properties),
    ['summary', 'spec', 'agent', 'paths', 'allow_empty']);
  assert.deepEqual(seal.inputSchema.required, ['summary']);
});

await test('zorv_context: TOON by default, JSON on request, and the context token written', async () => {
  const text = await ok('zorv_context');
  assert.match(text, /^# zorv context/);
  assert.ok(fs.existsSync(path.join(project, '.zorv', '.context_token')));
  const json = JSON.parse(await ok('zorv_context', { format: 'json' }));
  assert.equal(typeof json, 'object');
});

await test('zorv_spec_add: a spec claimed by the server agent, its id and the listing', async () => {
  const text = await ok('zorv_spec_add', { summary: 'Add greeting module' });
  specId = text.match(/spec created: (\S+)/)?.[1];
  assert.ok(specId, text);
  assert.match(text, /\n\nproject specs:\n/);
  assert.doesNotMatch(text, /WARNING/);
  const stored = spec(project, specId);
  assert.equal(stored.title, 'Add greeting module');
  assert.match(stored.claimed_by, /^claude-code-[0-9a-f]{4}$/);
  serverAgent = stored.claimed_by;
});

await test('zorv_seal: a summary beginning with "-" is the summary, sealed as the server agent', async () => {
  write(project, 'greet.py', 'def greet():\n    return "hi"\n');
  const text = await ok('zorv_seal', { summary: '-fix typo', spec: specId });
  const seal = seals(project)[0];
  assert.equal(seal.summary, '-fix typo');
  assert.equal(seal.agent.id, serverAgent);
  assert.equal(seal.spec_id, specId);
  // The first seal after init also records the .zorvignore init wrote
  // after its own seal: changes are what leads from the parent's tree.
  assert.deepEqual(seal.changes.map((c) => c.path).filter((p) => p !== '.zorvignore'), ['greet.py']);
  assert.ok(text.includes(seal.id.slice(0, 12)), text);
  sealIds.first = seal.id;
});

await test('zorv_seal: the system\'s own agent ids are refused and seal nothing', async () => {
  const head = fs.readFileSync(path.join(project, '.zorv', 'workspaces', 'main', 'HEAD'), 'utf8');
  for (const agent of ['bridge', 'zorv-bridge', 'convergence']) {
    const text = await toolError('zorv_seal', { summary: 'epoch', agent, allow_empty: true });
    assert.match(text, new RegExp(`agent ID '${agent}' is reserved for zorv itself`), text);
  }
  assert.equal(fs.readFileSync(path.join(project, '.zorv', 'workspaces', 'main', 'HEAD'), 'utf8'), head);
});

await test('zorv_seal: only the given paths, the rest stays pending', async () => {
  write(project, 'one.txt', 'one\n');
  write(project, 'two.txt', 'two\n');
  write(project, 'pending.txt', 'later\n');
  await ok('zorv_seal', { summary: 'two files', spec: specId, paths: ['one.txt', 'two.txt'] });
  const seal = seals(project)[0];
  assert.deepEqual(seal.changes.map((c) => c.path).sort(), ['one.txt', 'two.txt']);
  sealIds.twoFiles = seal.id;
  // A path holding a comma is one path, not "a" and "b.txt".
  write(project, 'a,b.txt', 'comma\n');
  write(project, 'a', 'a\n');
  await ok('zorv_seal', { summary: 'comma', spec: specId, paths: ['a,b.txt'] });
  assert.deepEqual(seals(project)[0].changes.map((c) => c.path), ['a,b.txt']);
  fs.rmSync(path.join(project, 'a'));
  const diff = await ok('zorv_diff', { stat: true });
  assert.match(diff, /pending\.txt/);
  assert.doesNotMatch(diff, /one\.txt/);
});

await test('zorv_status, zorv_log, zorv_show: the seals made above', async () => {
  await ok('zorv_status');
  await ok('zorv_status', { active: true, spec: specId });
  const log = await ok('zorv_log', { limit: 2 });
  assert.ok(log.includes(sealIds.twoFiles.slice(0, 12)), log);
  assert.ok(!log.includes(seals(project).at(-1).id.slice(0, 12)), 'limit not applied');
  const show = await ok('zorv_show', { seal_id: sealIds.first, diff: true });
  assert.match(show, /-fix typo/);
  assert.match(show, /greet\.py/);
});

await test('zorv_show: a seal id "--help" is looked up, not taken as an option', async () => {
  const text = await toolError('zorv_show', { seal_id: '--help' });
  assert.match(text, /seal not found/);
  assert.doesNotMatch(text, /Usage:/);
});

await test('zorv_spec_status and zorv_spec_show: the spec as stored', async () => {
  const list = JSON.parse(await ok('zorv_spec_status', { format: 'json' }));
  assert.ok(list.some((s) => s.id === specId && s.status === 'in-progress'));
  assert.match(await ok('zorv_spec_show', { id: specId }), /Add greeting module/);
  await toolError('zorv_spec_show', { id: 'no-such-spec' });
});

await test('zorv_spec_done then zorv_spec_reopen: the stored status follows', async () => {
  await ok('zorv_spec_done', { id: specId, summary: 'greeting done' });
  assert.equal(spec(project, specId).status, 'complete');
  await ok('zorv_spec_reopen', { id: specId });
  assert.equal(spec(project, specId).status, 'in-progress');
});

await test('zorv_restore: the working tree goes back to the seal', async () => {
  write(project, 'greet.py', 'def greet():\n    return "hello"\n');
  await ok('zorv_seal', { summary: 'louder greeting', spec: specId, paths: ['greet.py'] });
  await ok('zorv_restore', { seal_id: sealIds.twoFiles });
  assert.equal(fs.readFileSync(path.join(project, 'greet.py'), 'utf8'),
    'def greet():\n    return "hi"\n');
});

await test('zorv_summary, zorv_verify, zorv_doctor', async () => {
  assert.notEqual(await ok('zorv_summary'), '');
  assert.match(await ok('zorv_verify'), /result: VALID/);
  assert.match(await ok('zorv_verify', { all_chains: true }), /ALL CHAINS VALID/);
  await ok('zorv_doctor');
});

await test('zorv_converge: default and three-way-merge run, other strategies are refused', async () => {
  await ok('zorv_converge', { dry_run: true });
  await ok('zorv_converge', { strategy: 'three-way-merge', dry_run: true });
  await ok('zorv_converge');
  assert.match(await toolError('zorv_converge', { strategy: 'most-complete' }), /most-complete/);
});

await test('zorv_workspace_create/list/status/delete: the workspace comes and goes', async () => {
  const created = await ok('zorv_workspace_create', { name: 'ws1' });
  const record = path.join(project, '.zorv', 'workspaces', 'ws1');
  assert.ok(fs.existsSync(record), created);
  const dir = created.match(/ at (\S+)/)?.[1];
  assert.ok(dir && fs.existsSync(dir), created);
  assert.match(await ok('zorv_workspace_list'), /ws1/);
  assert.match(await ok('zorv_workspace_status', { name: 'ws1' }), /ws1/);
  await ok('zorv_workspace_delete', { name: 'ws1' });
  assert.ok(!fs.existsSync(record));
  assert.ok(!fs.existsSync(dir));
  await toolError('zorv_workspace_delete', { name: 'main' });
});

await test('zorv_workspace_delete: unsealed work is kept unless discard_unsealed', async () => {
  const created = await ok('zorv_workspace_create', { name: 'ws-unsealed' });
  const dir = created.match(/ at (\S+)/)?.[1];
  fs.writeFileSync(path.join(dir, 'draft.txt'), 'not sealed\n');
  const refused = await toolError('zorv_workspace_delete', { name: 'ws-unsealed' });
  assert.match(refused, /draft\.txt/);
  assert.match(refused, /--discard-unsealed/);
  assert.equal(fs.readFileSync(path.join(dir, 'draft.txt'), 'utf8'), 'not sealed\n');
  assert.ok(fs.existsSync(path.join(project, '.zorv', 'workspaces', 'ws-unsealed')));
  await ok('zorv_workspace_delete', { name: 'ws-unsealed', discard_unsealed: true });
  assert.ok(!fs.existsSync(dir));
});

await test('zorv_workspace_create: an absolute path or one leading outside is refused', async () => {
  const outside = path.join(root, 'outside-ws');
  for (const [name, where] of [['ws2', outside], ['ws3', '../outside-ws3']]) {
    assert.match(await toolError('zorv_workspace_create', { name, path: where }), /path/);
    assert.ok(!fs.existsSync(path.join(project, '.zorv', 'workspaces', name)), name);
  }
  assert.ok(!fs.existsSync(outside));
  assert.ok(!fs.existsSync(path.join(root, 'outside-ws3')));
});

await test('zorv_task: titles "list" and "--keep-files" create tasks of those titles', async () => {
  for (const title of ['list', '--keep-files']) {
    assert.match(await ok('zorv_task', { title }), /task created:/);
    assert.ok(specs(project).some((s) => s.title === title), title);
  }
});

await test('fields the commands cannot take give tool errors naming them', async () => {
  assert.match(await toolError('zorv_finish', { specs: specId }), /specs/);
  assert.match(await toolError('zorv_finish', { message: 'my message' }), /message/);
  assert.match(await toolError('zorv_log', { agent: serverAgent }), /agent/);
  assert.match(await toolError('zorv_spec_status', { state: 'committed' }), /committed/);
});

await test('zorv_finish: a dry run commits nothing, then the completed spec is committed', async () => {
  await ok('zorv_spec_done', { id: specId });
  const before = mustRun('git', ['rev-parse', 'HEAD'], project).trim();
  await ok('zorv_finish', { dry_run: true });
  assert.equal(mustRun('git', ['rev-parse', 'HEAD'], project).trim(), before);
  await ok('zorv_finish');
  const after = mustRun('git', ['rev-parse', 'HEAD'], project).trim();
  assert.notEqual(after, before);
  assert.equal(mustRun('git', ['show', 'HEAD:greet.py'], project), 'def greet():\n    return "hi"\n');
  const stored = spec(project, specId);
  assert.equal(stored.commit_state, 'committed');
  assert.equal(stored.commit_hash, after);
});

await test('protocol errors: arguments that do not decode, an unknown tool', async () => {
  await rejectsWith(call('zorv_seal', {}), -32602,
    /^MCP error -32602: failed to deserialize parameters: missing field `summary`$/);
  await rejectsWith(call('zorv_log', { limit: -1 }), -32602,
    /invalid value: integer `-1`, expected u32/);
  await rejectsWith(call('zorv_Seal', { summary: 'x' }), -32602, /tool not found/);
});

await test('concurrent calls over one session all answer', async () => {
  const calls = [];
  for (let k = 0; k < 8; k += 1) {
    calls.push(k % 2 === 0 ? ok('zorv_status') : ok('zorv_context'));
  }
  const texts = await Promise.all(calls);
  assert.equal(texts.length, 8);
  texts.forEach((t, k) => assert.match(t, k % 2 === 0 ? /zorv status/ : /zorv context/));
});

await test('a call waiting on the repository lock holds up no other answer', async () => {
  // Every command opens the repository under its lock, so a call made while
  // another process holds it waits until it is free.
  const lockFile = path.join(project, '.zorv', 'zorv.lock');
  const holder = spawn('flock', [lockFile, 'sleep', '2'], { stdio: 'ignore' });
  const released = new Promise((resolve) => holder.on('exit', resolve));
  while (run('flock', ['-n', lockFile, 'true'], project).status === 0) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  let waiting = true;
  const slow = ok('zorv_status').finally(() => { waiting = false; });
  await client.ping();
  await client.listTools();
  await rejectsWith(call('zorv_seal', {}), -32602, /missing field `summary`/);
  assert.match(await toolError('zorv_converge', { strategy: 'most-complete' }), /most-complete/);
  assert.ok(waiting, 'the answers came only after the waiting call');
  assert.match(await slow, /zorv status/);
  await released;
});

await client.close();

await test('the session wrote nothing on standard error', async () => {
  assert.equal(Buffer.concat(stderr).toString(), '');
});

await test('a server started with ZORV_AGENT_ID claims and seals as that agent', async () => {
  const named = makeProject('named-agent');
  // Two server starts: the agent is the same one each time.
  for (const file of ['one.py', 'two.py']) {
    const session = await connect(named, { ZORV_AGENT_ID: 'agent-a' });
    try {
      const call = (name, args) => session.client.callTool({ name, arguments: args });
      if (file === 'one.py') {
        const added = await call('zorv_spec_add', { summary: 'Named agent work' });
        assert.equal(added.isError, false, textOf(added));
      }
      write(named, file, 'print("named")\n');
      const sealed = await call('zorv_seal', { summary: `seal ${file}` });
      assert.equal(sealed.isError, false, textOf(sealed));
    } finally {
      await session.client.close();
    }
  }
  // Newest first; the oldest is the import of the git baseline.
  assert.deepEqual(seals(named).slice(0, 2).map((s) => s.agent.id), ['agent-a', 'agent-a']);
  assert.deepEqual(specs(named).map((s) => s.claimed_by), ['agent-a']);
});

await test('two agents through their own servers reach git whole through the lead\'s converge and finish', async () => {
  const team = projectWithFile('team', 'shared.py', 'def a():\n    return 1\n\n\ndef b():\n    return 2\n');
  const session = async (cwd, agent, body) => {
    const s = await connect(cwd, agent ? { ZORV_AGENT_ID: agent } : {});
    try {
      await body(async (name, args) => {
        const result = await s.client.callTool({ name, arguments: args });
        assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${textOf(result)}`);
        return textOf(result);
      });
    } finally {
      await s.client.close();
    }
  };
  await session(team, null, async (tool) => {
    await tool('zorv_task', { title: 'Change a', id: 'one' });
    await tool('zorv_task', { title: 'Change b', id: 'two' });
  });
  // Each agent edits its own function of the same file and its own new file.
  const work = { one: ['return 1', 'return 10', 'one.txt'], two: ['return 2', 'return 20', 'two/new.txt'] };
  for (const [id, [from, to, file]] of Object.entries(work)) {
    const ws = path.join(team, 'workspaces', id);
    await session(ws, `agent-${id}`, async (tool) => {
      write(ws, 'shared.py', fs.readFileSync(path.join(ws, 'shared.py'), 'utf8').replace(from, to));
      await tool('zorv_seal', { summary: `${id} shared`, spec: id });
      write(ws, file, `${id}\n`);
      await tool('zorv_spec_done', { id, summary: `${id} done` });
    });
  }
  await session(team, null, async (tool) => {
    await tool('zorv_converge', {});
    await tool('zorv_finish', {});
    assert.match(await tool('zorv_verify', {}), /VALID/);
  });
  const show = (rev) => mustRun('git', ['show', rev], team);
  assert.equal(show('HEAD:shared.py'), 'def a():\n    return 10\n\n\ndef b():\n    return 20\n');
  assert.equal(show('HEAD:one.txt'), 'one\n');
  assert.equal(show('HEAD:two/new.txt'), 'two\n');
  const message = mustRun('git', ['log', '-1', '--format=%B'], team);
  assert.match(message, /Zorv-Spec: one/);
  assert.match(message, /Zorv-Spec: two/);
  assert.equal(mustRun('git', ['status', '--porcelain', '--untracked-files=no'], team), '');
  // The export carries the same files, the merge sealed by the project.
  mustRun(zorvBin, ['bridge', 'export'], team);
  assert.equal(show('zorv/export:shared.py'), show('HEAD:shared.py'));
  assert.equal(show('zorv/export:two/new.txt'), 'two\n');
  assert.equal(mustRun('git', ['log', '-1', '--format=%an', 'zorv/export'], team), 'convergence\n');
});

await test('agents whose work conflicts through their servers: the errors name the way on, and the choice reaches git', async () => {
  const team = projectWithFile('conflict-team', 'shared.py', 'def a():\n    return 1\n\n\ndef b():\n    return 2\n');
  const lead = await connect(team);
  const call = (name, args = {}) => lead.client.callTool({ name, arguments: args });
  try {
    for (const id of ['one', 'two']) assert.equal((await call('zorv_task', { title: `Change ${id}`, id })).isError, false);
    // Both change a's line; one also changes b's, two adds a file.
    const work = {
      one: { 'shared.py': 'def a():\n    return 10\n\n\ndef b():\n    return 22\n' },
      two: { 'shared.py': 'def a():\n    return 11\n\n\ndef b():\n    return 2\n', 'two.txt': 'two\n' },
    };
    for (const [id, files] of Object.entries(work)) {
      const ws = path.join(team, 'workspaces', id);
      const agent = await connect(ws, { ZORV_AGENT_ID: `agent-${id}` });
      try {
        for (const [rel, text] of Object.entries(files)) write(ws, rel, text);
        const sealed = await agent.client.callTool({ name: 'zorv_seal', arguments: { summary: `${id} work`, spec: id } });
        assert.equal(sealed.isError, false, textOf(sealed));
        const done = await agent.client.callTool({ name: 'zorv_spec_done', arguments: { id, summary: `${id} done` } });
        assert.equal(done.isError, false, textOf(done));
      } finally {
        await agent.client.close();
      }
    }

    const converged = await call('zorv_converge');
    assert.equal(converged.isError, true);
    assert.match(textOf(converged), /nothing was applied: 1 file\(s\) need a decision \(shared\.py\) — settle each with `zorv resolve <file> --accept <choice>`/);
    // A dry run keeps nothing and says so; the real run keeps it for resolve.
    fs.rmSync(path.join(team, '.zorv', 'convergence', 'pending.json'), { force: true });
    const dry = await call('zorv_finish', { dry_run: true });
    assert.equal(dry.isError, true);
    assert.match(textOf(dry), /A dry run keeps nothing for `zorv resolve`: run `zorv finish` without --dry-run/);
    assert.doesNotMatch(textOf(dry), /Run `zorv resolve` to see both sides/);
    assert.equal(fs.existsSync(path.join(team, '.zorv', 'convergence', 'pending.json')), false);
    const refused = await call('zorv_finish');
    assert.equal(refused.isError, true);
    assert.match(textOf(refused), /next: zorv resolve shared\.py --accept left\|right/);
    assert.match(mustRun(zorvBin, ['resolve', 'shared.py', '--accept', 'right'], team), /next: zorv converge-all --apply/);
    const finished = await call('zorv_finish');
    assert.equal(finished.isError, false, textOf(finished));
  } finally {
    await lead.client.close();
  }
  const show = (rev) => mustRun('git', ['show', rev], team);
  // The right side is two's, merged onto one's; one's other change stays.
  assert.equal(show('HEAD:shared.py'), 'def a():\n    return 11\n\n\ndef b():\n    return 22\n');
  assert.equal(show('HEAD:two.txt'), 'two\n');
  assert.equal(mustRun('git', ['status', '--porcelain', '--untracked-files=no'], team), '');
  assert.match(mustRun(zorvBin, ['verify', '--all-chains'], team), /ALL CHAINS VALID/);
});

await test('an agent through its server: a bad seal restored, done, reopened and done again, and git gets the good work', async () => {
  const proj = projectWithFile('restore-cycle', 'keep.txt', 'keep\n');
  const lead = await connect(proj);
  const leadTool = async (name, args = {}) => {
    const result = await lead.client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${textOf(result)}`);
    return textOf(result);
  };
  try {
    await leadTool('zorv_task', { title: 'Parser', id: 'parser' });
    const ws = path.join(proj, 'workspaces', 'parser');
    const agent = await connect(ws, { ZORV_AGENT_ID: 'agent-p' });
    const call = (name, args = {}) => agent.client.callTool({ name, arguments: args });
    const tool = async (name, args = {}) => {
      const result = await call(name, args);
      assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${textOf(result)}`);
      return textOf(result);
    };
    try {
      await tool('zorv_context');
      write(ws, 'parser.py', 'def parse(s):\n    return s.split()\n');
      const good = /sealed ([0-9a-f]{12})/.exec(await tool('zorv_seal', { summary: 'parser', spec: 'parser' }))[1];
      write(ws, 'parser.py', 'def parse(s:\n');
      fs.rmSync(path.join(ws, 'keep.txt'));
      await tool('zorv_seal', { summary: 'broken', spec: 'parser' });
      await tool('zorv_restore', { seal_id: good });
      assert.equal(fs.readFileSync(path.join(ws, 'parser.py'), 'utf8'), 'def parse(s):\n    return s.split()\n');
      assert.equal(fs.readFileSync(path.join(ws, 'keep.txt'), 'utf8'), 'keep\n');
      await tool('zorv_spec_done', { id: 'parser', summary: 'parser done' });
      assert.equal(spec(proj, 'parser').status, 'complete');

      // The lead sends it back; the agent adds to it and is done again.
      await leadTool('zorv_spec_reopen', { id: 'parser' });
      assert.equal(spec(proj, 'parser').status, 'in-progress');
      write(ws, 'parser.py', 'def parse(s):\n    return s.split(",")\n');
      await tool('zorv_seal', { summary: 'commas', spec: 'parser' });
      // Holding a second spec, the agent must name the one it finishes.
      mustRun(zorvBin, ['spec', 'add', '--id', 'printer', 'Printer'], proj);
      mustRun(zorvBin, ['spec', 'claim', 'printer', '--agent', 'agent-p'], proj);
      const unnamed = await call('zorv_spec_done');
      assert.equal(unnamed.isError, true, textOf(unnamed));
      assert.match(textOf(unnamed), /zorv spec done <id>/);
      assert.equal(spec(proj, 'parser').status, 'in-progress');
      await tool('zorv_spec_done', { id: 'parser', summary: 'commas too' });
    } finally {
      await agent.client.close();
    }
    await leadTool('zorv_finish');
    assert.match(await leadTool('zorv_verify', { all_chains: true }), /ALL CHAINS VALID/);
  } finally {
    await lead.client.close();
  }
  const show = (rev) => mustRun('git', ['show', rev], proj);
  assert.equal(show('HEAD:parser.py'), 'def parse(s):\n    return s.split(",")\n');
  assert.equal(show('HEAD:keep.txt'), 'keep\n');
  assert.equal(spec(proj, 'parser').commit_state, 'committed');
  assert.equal(mustRun('git', ['status', '--porcelain', '--untracked-files=no'], proj), '');
});

// Every file of .zorv/ but the logs, caches and stored contents a refusal
// may leave (no record names them), by name and content.
function recordedState(dir) {
  const out = {};
  const walk = (rel) => {
    for (const entry of fs.readdirSync(path.join(dir, '.zorv', rel), { withFileTypes: true })) {
      const name = path.join(rel, entry.name);
      if (/^(security|objects|history-cache)/.test(name) || ['spec-claims', 'version.toml'].includes(name)) continue;
      if (entry.isDirectory()) walk(name);
      else out[name] = fs.readFileSync(path.join(dir, '.zorv', name), 'utf8');
    }
  };
  walk('');
  return out;
}

await test('a lead\'s refusals through the server leave .zorv/ as it was, and the tools agree with the command line after a restore', async () => {
  const proj = projectWithFile('refusals', 'notes.txt', 'notes\n');
  const lead = await connect(proj);
  const call = (name, args = {}) => lead.client.callTool({ name, arguments: args });
  const tool = async (name, args = {}) => {
    const result = await call(name, args);
    assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${textOf(result)}`);
    return textOf(result);
  };
  try {
    mustRun(zorvBin, ['spec', 'add', '--id', 'dropped', 'Dropped'], proj);
    write(proj, 'notes.txt', 'half done\n');
    await tool('zorv_seal', { summary: 'started', spec: 'dropped' });
    mustRun(zorvBin, ['spec', 'cancel', 'dropped'], proj);

    const before = recordedState(proj);
    const refusals = [
      ['zorv_spec_done', { id: 'dropped', summary: 'done anyway' }, /spec 'dropped' is Cancelled.*`zorv spec add`/s],
      ['zorv_spec_add', { summary: '   ' }, /a spec title cannot be blank/],
      ['zorv_spec_reopen', { id: 'dropped' }, /can only reopen completed specs/],
      ['zorv_restore', { seal_id: 'ffffffffffff' }, /seal not found: 'ffffffffffff'.*zorv log/s],
    ];
    for (const [name, args, says] of refusals) {
      const result = await call(name, args);
      assert.equal(result.isError, true, `${name}: ${textOf(result)}`);
      assert.match(textOf(result), says);
      assert.deepEqual(recordedState(proj), before, name);
    }

    // A bad seal restored away is no longer the spec's: the listing
    // through the server and the command line's agree on one seal.
    mustRun(zorvBin, ['spec', 'add', '--id', 'notes', 'Notes'], proj);
    write(proj, 'notes.txt', 'good\n');
    const good = /sealed ([0-9a-f]{12})/.exec(await tool('zorv_seal', { summary: 'good', spec: 'notes' }))[1];
    write(proj, 'notes.txt', 'bad\n');
    await tool('zorv_seal', { summary: 'bad', spec: 'notes' });
    await tool('zorv_restore', { seal_id: good });
    assert.equal(fs.readFileSync(path.join(proj, 'notes.txt'), 'utf8'), 'good\n');
    const listed = await tool('zorv_spec_status');
    assert.equal(listed, mustRun(zorvBin, ['spec', 'status'], proj).trim());
    assert.match(listed, /notes +notes +InProgress +\[Active\] +\(1 seal\(s\)\)/);
    assert.equal(spec(proj, 'notes').sealed_by.length, 1);
    assert.ok(spec(proj, 'notes').sealed_by[0].startsWith(good));
  } finally {
    await lead.client.close();
  }
});

await test('three agents through their servers: a cancelled task\'s work and work left unsealed stay out of git, the rest reaches it', async () => {
  const api = 'package api\n\nfunc Name() string {\n\treturn "api"\n}\n';
  const trio = projectWithFile('trio', 'api.go', api);
  const lead = await connect(trio);
  const leadCall = (name, args = {}) => lead.client.callTool({ name, arguments: args });
  const leadTool = async (name, args = {}) => {
    const result = await leadCall(name, args);
    assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${textOf(result)}`);
    return textOf(result);
  };
  try {
    for (const id of ['go', 'ts', 'drop']) await leadTool('zorv_task', { title: `Work ${id}`, id });
    // go and drop change the same line: only drop's is withdrawn.
    const work = {
      go: { 'api.go': api.replace('"api"', '"go api"') },
      ts: { 'web/view.ts': 'export const view = "ts";\n' },
      drop: { 'api.go': api.replace('"api"', '"dropped"'), 'dropped.txt': 'dropped\n' },
    };
    for (const [id, files] of Object.entries(work)) {
      const ws = path.join(trio, 'workspaces', id);
      const agent = await connect(ws, { ZORV_AGENT_ID: `agent-${id}` });
      try {
        for (const [rel, text] of Object.entries(files)) write(ws, rel, text);
        for (const [name, args] of [['zorv_seal', { summary: `${id} work`, spec: id }],
          ['zorv_spec_done', { id, summary: `${id} done` }]]) {
          const result = await agent.client.callTool({ name, arguments: args });
          assert.equal(result.isError, false, `${id} ${name}: ${textOf(result)}`);
        }
      } finally {
        await agent.client.close();
      }
    }
    // ts's agent leaves more work unsealed; drop's spec is cancelled.
    write(path.join(trio, 'workspaces', 'ts'), 'web/extra.ts', 'export const extra = 1;\n');
    mustRun(zorvBin, ['spec', 'cancel', 'drop'], trio);

    await leadTool('zorv_finish', {});
    const show = (rev) => mustRun('git', ['show', rev], trio);
    assert.equal(show('HEAD:api.go'), api.replace('"api"', '"go api"'));
    assert.equal(show('HEAD:web/view.ts'), 'export const view = "ts";\n');
    const tracked = mustRun('git', ['ls-files'], trio);
    assert.doesNotMatch(tracked, /dropped\.txt|extra\.ts/);
    assert.equal(spec(trio, 'drop').commit_state ?? 'uncommitted', 'uncommitted');
    assert.equal(spec(trio, 'go').commit_state, 'committed');
    // Both workspaces stay with their work; the unsealed one is not deleted
    // without discarding it on purpose.
    assert.equal(fs.readFileSync(path.join(trio, 'workspaces', 'drop', 'dropped.txt'), 'utf8'), 'dropped\n');
    assert.equal(fs.readFileSync(path.join(trio, 'workspaces', 'ts', 'web', 'extra.ts'), 'utf8'), 'export const extra = 1;\n');
    const kept = await leadCall('zorv_workspace_delete', { name: 'ts' });
    assert.equal(kept.isError, true, textOf(kept));
    assert.match(textOf(kept), /web\/extra\.ts/);
    assert.ok(fs.existsSync(path.join(trio, 'workspaces', 'ts', 'web', 'extra.ts')));
    assert.match(await leadTool('zorv_verify', {}), /VALID/);
  } finally {
    await lead.client.close();
  }
  assert.equal(mustRun('git', ['status', '--porcelain', '--untracked-files=no'], trio), '');
  assert.equal(run('git', ['fsck', '--no-progress'], trio).status, 0);
  assert.match(mustRun(zorvBin, ['verify', '--all-chains'], trio), /ALL CHAINS VALID/);
  // No agent's work is left unsealed in main (the tasks' .gitignore entry
  // is nobody's sealed work).
  const state = JSON.parse(mustRun(zorvBin, ['state', '--format', 'json'], trio));
  assert.deepEqual((state.changes ?? []).map((c) => c.path).filter((p) => p !== '.gitignore'), []);
});

await test('one project on two machines: agents seal through their own servers, a directory remote carries the work, and one machine\'s finish commits both', async () => {
  const base = 'l1\nl2\nl3\nl4\nl5\n';
  const machineA = projectWithFile('machine-a', 'f.txt', base);
  const homes = { a: path.join(root, 'home-a'), b: path.join(root, 'home-b') };
  for (const h of Object.values(homes)) fs.mkdirSync(h);
  const zorvOn = (machine, args, cwd) => {
    const r = spawnSync(zorvBin, args, { cwd, env: { ...env, HOME: homes[machine] }, encoding: 'utf8' });
    assert.equal(r.status, 0, `${machine}: zorv ${args.join(' ')}: ${r.stdout}${r.stderr}`);
    return r.stdout;
  };
  const share = path.join(root, 'machines-share');
  zorvOn('a', ['remote', 'init', share], machineA);
  zorvOn('a', ['remote', 'add', 'origin', share], machineA);
  zorvOn('a', ['push'], machineA);
  const machineB = path.join(root, 'machine-b');
  fs.cpSync(machineA, machineB, { recursive: true, verbatimSymlinks: true });

  const agentCall = async (machine, dir, agent, calls) => {
    const session = await connect(dir, { HOME: homes[machine], ZORV_AGENT_ID: agent });
    try {
      for (const [name, args] of calls) {
        const result = await session.client.callTool({ name, arguments: args });
        assert.equal(result.isError, false, `${machine} ${agent} ${name}: ${textOf(result)}`);
      }
      assert.equal(Buffer.concat(session.stderr).toString(), '');
    } finally {
      await session.client.close();
    }
  };
  // A's agent works in a task workspace; A's lead merges and pushes it.
  await agentCall('a', machineA, 'lead-a', [['zorv_task', { title: 'Work alpha', id: 'alpha' }]]);
  const alphaWs = path.join(machineA, 'workspaces', 'alpha');
  write(alphaWs, 'f.txt', base.replace('l1', 'A1'));
  await agentCall('a', alphaWs, 'agent-a', [['zorv_seal', { summary: 'alpha work', spec: 'alpha' }],
    ['zorv_spec_done', { id: 'alpha', summary: 'alpha done' }]]);
  zorvOn('a', ['converge-workspaces'], machineA);
  // The task's .gitignore entry (this project was set up bare) is a change
  // nobody sealed; the lead records it, as a pull takes no unsealed change.
  zorvOn('a', ['seal', '-s', 'keep task workspaces out of git'], machineA);
  zorvOn('a', ['push'], machineA);

  // B pulls it, and B's agent seals a spec of its own in main on top.
  zorvOn('b', ['pull'], machineB);
  assert.equal(fs.readFileSync(path.join(machineB, 'f.txt'), 'utf8'), base.replace('l1', 'A1'));
  await agentCall('b', machineB, 'agent-b', [['zorv_spec_add', { summary: 'Beta' }]]);
  const beta = specs(machineB).find((s) => s.title === 'Beta').id;
  write(machineB, 'f.txt', base.replace('l1', 'A1').replace('l5', 'B5'));
  await agentCall('b', machineB, 'agent-b', [['zorv_seal', { summary: 'beta work', spec: beta }],
    ['zorv_spec_done', { id: beta, summary: 'beta done' }]]);
  zorvOn('b', ['push'], machineB);

  // A pulls and its lead finishes through A's server: git gets both.
  zorvOn('a', ['pull'], machineA);
  await agentCall('a', machineA, 'lead-a', [['zorv_finish', {}]]);
  const both = base.replace('l1', 'A1').replace('l5', 'B5');
  assert.equal(mustRun('git', ['show', 'HEAD:f.txt'], machineA), both);
  assert.equal(spec(machineA, 'alpha').commit_state, 'committed');
  assert.equal(spec(machineA, beta).commit_state, 'committed');
  assert.equal(mustRun('git', ['status', '--porcelain', '--untracked-files=no'], machineA), '');
  assert.equal(run('git', ['fsck', '--no-progress'], machineA).status, 0);
  for (const [machine, dir] of [['a', machineA], ['b', machineB]]) {
    assert.match(zorvOn(machine, ['verify', '--all-chains'], dir), /ALL CHAINS VALID/);
  }
});

await test('a call after the start directory was removed is -32603', async () => {
  const gone = makeProject('gone');
  const session = await connect(gone);
  try {
    fs.rmSync(gone, { recursive: true, force: true });
    await rejectsWith(session.client.callTool({ name: 'zorv_status', arguments: {} }), -32603,
      /Failed to run zorv: /);
  } finally {
    await session.client.close();
  }
});

fs.rmSync(root, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
