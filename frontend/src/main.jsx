import { createRoot } from 'react-dom/client';

function App() {
  return <main className="app-loading">岚序笔记</main>;
}

createRoot(document.getElementById('root')).render(<App />);
