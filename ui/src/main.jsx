import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { installDragRegions } from './bridge.js';
import './styles/global.css';
import './styles/pill.css';
import './styles/settings.css';

installDragRegions();
createRoot(document.getElementById('root')).render(<App />);
