// The broker's official JavaScript client (@deriv/deriv-api) doing what broker_client_bench does,
// against the same nalvor-sim, measured the same way: this process's CPU time across the frames a
// market step produces, and the trade path (proposal, buy, contract subscription acknowledged)
// with the simulator's CPU time taken from the wall time. Prints one JSON line.
//
// The library checks requests against the legacy schema, which names the index `symbol`; the new
// API names it `underlying_symbol`, so a proposal carries both (the simulator ignores the first).
//
// The client is handed a ready WebSocket to the simulator's one-time address on loopback, so its
// own endpoint logic never chooses a host.
import { readFileSync, readdirSync } from 'node:fs';
import { request } from 'node:https';
import { connect } from 'node:net';
import { parseArgs } from 'node:util';
import WebSocket from 'ws';
import DerivAPIBasic from '@deriv/deriv-api/dist/DerivAPIBasic.js';

const SYMBOLS = ['R_10', 'R_25', 'R_50', 'R_75', 'R_100'];
// As the terminal, which shows one symbol's ticks at a time: the contracts are on all five.
const FOLLOWED = ['R_100'];
const TICKS_TO_SETTLE = 7;

const { values: args } = parseArgs({
  options: {
    port: { type: 'string' },
    control: { type: 'string' },
    ca: { type: 'string' },
    'sim-pid': { type: 'string' },
    rounds: { type: 'string', default: '30' },
    contracts: { type: 'string', default: '20' },
    trades: { type: 'string', default: '200' },
  },
});
const port = Number(args.port);
const ca = readFileSync(args.ca);
const rounds = Number(args.rounds);
const contractsPerRound = Number(args.contracts);
const trades = Number(args.trades);

function rest(method, path) {
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port,
        method,
        path,
        ca,
        headers: { Authorization: 'Bearer bench-token', 'Deriv-App-ID': '1089' },
      },
      (res) => {
        let body = '';
        res.on('data', (d) => {
          body += d;
        });
        res.on('end', () =>
          res.statusCode === 200
            ? resolve(JSON.parse(body))
            : reject(new Error(`REST ${res.statusCode}`)),
        );
      },
    );
    req.on('error', reject);
    req.end();
  });
}

// One command on the simulator's line-based control channel.
function controlChannel(controlPort) {
  const socket = connect(controlPort, '127.0.0.1');
  let buffered = '';
  const waiting = [];
  socket.setEncoding('utf8');
  socket.on('data', (d) => {
    buffered += d;
    for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      const { resolve, reject } = waiting.shift();
      if (line.includes('"ok":true')) resolve(line);
      else reject(new Error(`control: ${line}`));
    }
  });
  return {
    command: (line) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        socket.write(`${line}\n`);
      }),
    close: () => socket.end(),
  };
}

function otherProcessCpuSeconds(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    total +=
      Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]) * 1e-9;
  }
  return total;
}

const cpuSeconds = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) * 1e-6;
};

async function main() {
  const control = controlChannel(Number(args.control));
  const accounts = await rest('GET', '/trading/v1/options/accounts?app_id=1089');
  const demo = accounts.data.find((a) => a.account_type === 'demo') ?? accounts.data[0];
  const otp = await rest('POST', `/trading/v1/options/accounts/${demo.account_id}/otp`);
  const connection = new WebSocket(otp.data.url, { ca });
  // Handed over before it opens: the client waits for the socket's own open event.
  const api = new DerivAPIBasic({ connection });
  await new Promise((resolve, reject) => {
    connection.once('open', resolve);
    connection.once('error', reject);
  });

  let ticks = 0;
  let settled = () => {};
  const firstTicks = FOLLOWED.map(
    (symbol) =>
      new Promise((resolve, reject) => {
        api.subscribe({ ticks: symbol }).subscribe(() => {
          ticks += 1;
          resolve();
          settled();
        }, reject);
      }),
  );
  await Promise.all(firstTicks);

  const buyOne = async (symbol) => {
    const priced = await api.proposal({
      proposal: 1,
      amount: 1,
      basis: 'stake',
      contract_type: 'CALL',
      currency: 'USD',
      duration: 5,
      duration_unit: 't',
      underlying_symbol: symbol,
      symbol,
    });
    return api.buy({ buy: priced.proposal.id, price: priced.proposal.ask_price });
  };
  // Resolves at the subscription's acknowledgement: its first message.
  const follow = (contractId, onUpdate) =>
    new Promise((resolve, reject) => {
      let acknowledged = false;
      api.subscribe({ proposal_open_contract: 1, contract_id: contractId }).subscribe((update) => {
        onUpdate(update);
        if (!acknowledged) {
          acknowledged = true;
          resolve();
        }
      }, reject);
    });

  let updates = 0;
  let open = 0;
  let frames = 0;
  let streamCpu = 0;
  for (let round = 0; round < rounds; round += 1) {
    for (let k = 0; k < contractsPerRound; k += 1) {
      const bought = await buyOne(SYMBOLS[k % SYMBOLS.length]);
      open += 1;
      await follow(bought.buy.contract_id, (update) => {
        updates += 1;
        if (update.proposal_open_contract.is_sold === 1) open -= 1;
        settled();
      });
    }
    const ticksBefore = ticks;
    const updatesBefore = updates;
    const expectedTicks = ticksBefore + TICKS_TO_SETTLE * FOLLOWED.length;
    const done = new Promise((resolve) => {
      settled = () => {
        if (ticks >= expectedTicks && open === 0) resolve();
      };
    });
    const cpu0 = cpuSeconds();
    await control.command(`step ${TICKS_TO_SETTLE}`);
    await done;
    streamCpu += cpuSeconds() - cpu0;
    frames += ticks - ticksBefore + (updates - updatesBefore);
  }

  const wall0 = performance.now();
  const cpu0 = cpuSeconds();
  const sim0 = otherProcessCpuSeconds(Number(args['sim-pid']));
  for (let t = 0; t < trades; t += 1) {
    const bought = await buyOne('R_100');
    await follow(bought.buy.contract_id, () => {});
  }
  const simCpu = otherProcessCpuSeconds(Number(args['sim-pid'])) - sim0;
  const tradeCpu = cpuSeconds() - cpu0;
  const tradeWall = (performance.now() - wall0) * 1e-3;

  const perTrade = 1e6 / trades;
  console.log(
    JSON.stringify({
      client: 'deriv-api',
      frames,
      cpu_us_per_frame: (streamCpu * 1e6) / frames,
      trades,
      trade_wall_us: tradeWall * perTrade,
      trade_sim_cpu_us: simCpu * perTrade,
      trade_client_us: (tradeWall - simCpu) * perTrade,
      trade_cpu_us: tradeCpu * perTrade,
    }),
  );
  control.close();
  await api.disconnect();
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`deriv_api_client: ${e && e.message ? e.message : JSON.stringify(e)}`);
    process.exit(1);
  },
);
