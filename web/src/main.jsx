import { render } from 'preact';
import './theme.css';
import { startView } from './link.js';
import { Terminal } from './Terminal.jsx';

const root = document.getElementById('root');
startView(window.nalvorBridge, (model, link) =>
  render(<Terminal model={model} link={link} />, root),
);
